// What the classes of pad/PadFile.h hold on Windows.
#pragma once

#include <string>

#include "pad/PadFile.h"
#include "pad/win32/OwnedHandle.h"

namespace kelvaris {

struct FilePlaceState {
  win32::OwnedHandle folder;  // held, so that it cannot be renamed or removed meanwhile; none where it cannot be
  std::u16string path;        // the file's full path as given
};

struct PadFileState {
  win32::OwnedHandle file;
};

struct TargetFileState {
  win32::OwnedHandle temporary;  // until the commit, then the placed result
  std::u16string finalPath;      // where the result goes: the target path as given, a link there replaced
  win32::OwnedHandle held;       // the old target, if any; never a link's
  FileIdentity kept;             // the old target's, or the link's at the name
  bool existed = false;
  bool linkAtName = false;  // what `kept` names is a link, to be replaced by the result
  bool placed = false;
  bool newOnly = false;
  std::string privateSecurity;  // what a replacement or a key is made with; none: the folder's, as any new file
  std::string zoneMark;         // the source's Zone.Identifier stream, for the result
  bool zoneMarkApart = false;   // streams stay behind at a move here (Wine): the mark goes to the name
};

}  // namespace kelvaris
