// The file layer under the pad transform: its portable contract. Each platform
// implements it in a folder of its own (posix/, win32/; src/pad/CMakeLists.txt
// chooses), where it also defines what each class holds (PadFileState.h).
// A PadFile holds its file exclusively from opening to closing, so no other
// opener (this program included) can use it meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kelvaris {

// Each platform's own: folders and files held, and what a result is to take along.
struct FilePlaceState;
struct PadFileState;
struct TargetFileState;

// Device and inode, or volume and file ID.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Where a run found a file: the folder it holds for the path as given, and the
// file's name there. What belongs beside the file (its seal) is looked up,
// read, placed and removed through this folder, never by the path's text
// again, so a folder swapped meanwhile cannot split the two.
class FilePlace {
 public:
  FilePlace();
  ~FilePlace();
  FilePlace(const FilePlace&) = delete;
  FilePlace& operator=(const FilePlace&) = delete;

  bool IsHeld() const;
  // The file's own name, without its folder.
  std::u16string Name() const;
  void Release();

 private:
  friend class PadFile;
  friend class TargetFile;
  friend struct BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix);
  friend bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected);
  std::unique_ptr<FilePlaceState> state_;
};

// What is at the name of a file beside a held one (its name with a suffix).
struct BesideEntry {
  bool present = false;    // anything at all, a dangling link included
  bool removable = false;  // a file or link this user may remove, and nobody else's plant
  bool link = false;       // a link, which goes by itself, never what it leads to
  FileIdentity identity;   // of the entry itself, a link not followed
};

BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix);

// Removes the entry beside `place` while it is still `expected`; true when it
// is gone or nothing was there.
bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected);

class PadFile {
 public:
  PadFile();
  ~PadFile();
  PadFile(const PadFile&) = delete;
  PadFile& operator=(const PadFile&) = delete;

  // An existing regular file, for reading. Fails for folders, devices, pipes
  // and files held by anyone else.
  bool OpenForReading(std::u16string_view path);

  // The file named as `place`'s file with `suffix` added, found through the
  // folder `place` holds, links followed under the same rules as any path.
  bool OpenBeside(const FilePlace& place, std::u16string_view suffix);

  // Where it was found; held while it is open.
  const FilePlace& Place() const { return place_; }

  bool Identity(FileIdentity& identity) const;

  bool IsOpen() const;

  // The same file as `other`: device and inode, or volume and file ID.
  bool IsSameFile(const PadFile& other) const;

  // Whether its mark of origin says it was downloaded: user.xdg.origin.url on Linux, a
  // Zone.Identifier of the Internet or Restricted zone on Windows. `address` is where from
  // (the origin URL or HostUrl), empty where the mark does not say.
  bool DownloadedFrom(std::u16string& address) const;

  // Length in bytes, or -1.
  std::int64_t Size() const;

  // Reads until `count` bytes have arrived or the file ends; returns the number
  // of bytes read, or -1 on an error.
  std::int64_t Read(std::byte* buffer, std::size_t count);

  // As Read, from `offset`; where Read goes on from stays where it was.
  std::int64_t ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count);

  void Close();

 private:
  friend class TargetFile;
  std::unique_ptr<PadFileState> state_;
  FilePlace place_;
};

// What a result takes of its source's mark of origin: all of it (a decryption: where the
// encrypted file came from), or only that it came from outside (an encryption: where the
// plaintext came from is nobody's business): its zone on Windows, nothing on Linux.
enum class OriginTaken { Whole, ZoneOnly };

enum class CommitResult {
  Placed,            // the result is at the target's name and on disk
  PlacedNotFlushed,  // at the target's name, but a flush after the placement failed
  NotPlaced,         // the target is as it was; nothing of the result is left
};

// The result of one run on its way to the target path. It is written into a
// hidden temporary file beside the target and takes the target's place in one
// step only once it is complete and on disk; until then the target path keeps
// what it had, whatever happens to the program.
class TargetFile {
 public:
  TargetFile();
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Refuses, before anything is written, what cannot be replaced: an empty
  // path, a folder, a device or pipe, a read-only file, a file held by anyone
  // (this program's source and key included), a folder where no file can be
  // created, a file the folder's sticky bit keeps from being replaced, a link
  // on the way that the protected-links rule would not follow, on POSIX a link
  // at the name that another user owns, also when root runs, and on Windows a
  // link to a folder (a junction), over which no file can be moved. A link at
  // the name is never followed: the user's own (Windows: any other) is replaced
  // by the result, and what it led to stays. Holds an existing target
  // exclusively and creates the temporary file beside what it replaces.
  // `besides`, the open source, lends its folder when the target's is the same.
  bool Open(std::u16string_view targetPath, const PadFile* besides = nullptr, OriginTaken origin = OriginTaken::Whole);

  // For a new file that must never replace anything (a key): refuses when
  // anything is at `path`, a link or folder included, and creates the
  // temporary file for its owner only (0600 less the umask on POSIX; on
  // Windows a protected access list for the user and SYSTEM). Its Commit puts
  // it in place with a step that fails on an existing name.
  bool OpenNew(std::u16string_view path);

  // As Open, for the file named as `place`'s file with `suffix` added, in the folder `place` holds.
  bool OpenBeside(const FilePlace& place, std::u16string_view suffix);

  // Where the target path as given lies (not where a link there leads); held from Open
  // until the next Open or the end, also after Commit and Discard.
  const FilePlace& Place() const { return place_; }

  // After OpenNew or Commit failed: the reason was something at the path.
  bool NameTaken() const { return nameTaken_; }

  // After Open or Commit failed: the source's mark of origin (Windows) could not be read or
  // put on the result; nothing was placed.
  bool OriginNotCarried() const { return originNotCarried_; }

  // After Write or Commit failed: the disk (or the user's quota) was full.
  bool DiskFull() const { return diskFull_; }

  // After Commit failed: the name was taken by something else as the result was put there.
  bool NameSwapped() const { return nameSwapped_; }

  // After Open: a link is at the target's name; the result will take its place, and the file
  // it leads to stays as it was.
  bool ThroughLink() const { return throughLink_; }

  // The result comes from `source` and keeps the mark of where that came from, as Open was
  // told: its download origin (user.xdg.origin.url and user.xdg.referrer.url) on Linux, its
  // Zone.Identifier stream on Windows. An old target's own mark is not kept.
  void TakeOriginFrom(const PadFile& source);

  // Writes all `count` bytes to the temporary file; false when any failed.
  bool Write(const std::byte* buffer, std::size_t count);

  // Flushes the temporary file and gives it what the old target has (owner,
  // group, mode, access list and user attributes; never wider rights; on
  // POSIX never a set-ID bit, and read after the flush, so a change made
  // meanwhile counts), checks that the target's name still holds the old
  // target (or nothing, for a new one), puts it in place and flushes the
  // folder entry.
  // Once the result is placed it stays, also when a flush after that fails.
  // `cancelled`, when given, is asked once more just before the replacement:
  // the flush can take seconds, and a cancel meanwhile still counts.
  // `beforePlacing`, when given, runs right before the result takes its name;
  // when it fails, nothing is placed.
  CommitResult Commit(bool (*cancelled)() = nullptr, const std::function<bool()>& beforePlacing = {});

  // After a commit that placed the result: removes it again, through the
  // folder and the file it placed, while the target's name still holds it
  // (an empty encryption result).
  bool RemovePlaced();

  // Removes the temporary file and lets the target go, unchanged.
  void Discard();

 private:
  std::unique_ptr<TargetFileState> state_;
  FilePlace place_;
  bool nameTaken_ = false;
  bool originNotCarried_ = false;
  bool throughLink_ = false;
  bool diskFull_ = false;
  bool nameSwapped_ = false;
};

// Length of the regular file at `path` (a link counts as what it names); -1
// when the path is empty or nothing is there, -2 for a folder, -3 for any
// other kind of entry. Trailing path separators are ignored.
std::int64_t SizeOfFileAt(std::u16string_view path);

// Overwrites memory that held file contents before it is released.
void WipeMemory(void* memory, std::size_t size);

}  // namespace kelvaris
