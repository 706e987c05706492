// The temporary file's life: made in the target's folder, without a name where the file
// system allows it (O_TMPFILE) and under a hidden random one elsewhere, put at the target's
// name in one step once it is complete, and removed where it is not.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "pad/PadFile.h"
#include "pad/posix/Descriptor.h"

namespace kelvaris::posix {

class TemporaryFile {
 public:
  // Makes the file for the target named `finalName` in `folder`, with `mode` less the umask.
  // After a failure, Discard removes what was made.
  bool Create(int folder, std::u16string_view finalName, mode_t mode);

  int Get() const { return file_.Get(); }

  // Puts the file at `finalName`, where nothing may be (a new target, a key); false, with
  // errno EEXIST, where something has the name.
  bool PlaceNew(int folder, std::u16string_view finalName);

  // Puts the file over `finalName` while that still names the file `kept`.
  bool Replace(int folder, std::u16string_view finalName, const FileIdentity& kept);

  // After PlaceNew or Replace failed: the name had been swapped for another entry, which the
  // step put at `finalName`; this file is not there.
  bool Swapped() const { return swapped_; }

  // Once it is placed: the descriptor goes, and the file is no temporary one any more.
  void Placed();

  // After Placed: removes the file from `finalName` while that still names it.
  bool RemovePlaced(int folder, std::u16string_view finalName) const;

  // Removes the temporary name while it is still this file's, and closes the file.
  void Discard(int folder);

 private:
  bool GiveName(int folder, std::u16string_view finalName);
  bool Arrived(int folder, const std::string& name);

  Descriptor file_;
  std::string name_;       // the temporary name in the folder; empty while it has none
  FileIdentity identity_;  // the file's, to tell it from anything put at its names
  bool unnamed_ = false;   // made with O_TMPFILE
  bool swapped_ = false;
};

// Removes `name` from `folder`; a counted call.
bool UnlinkAt(int folder, const std::string& name);

// Flushes `folder`'s entries after a placement. A folder the user may write but not read
// cannot be opened to be flushed; that is no failure.
bool FlushFolder(int folder);

}  // namespace kelvaris::posix
