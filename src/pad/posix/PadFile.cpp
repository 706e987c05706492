// POSIX has no share modes. The source and the key are held with a shared
// flock, the target with an exclusive one, so a file in use by another run is
// refused as a target; a key that is the source is refused by its identity.
// Every path is walked part by part under the protected-links rule (PathWalk.h);
// a link at the name of a file that is written is followed only when it is the
// user's own. The result has no name until it is complete wherever the file
// system allows it (Placement.h).
#include "pad/PadFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PathText.h"
#include "pad/posix/PadFileState.h"
#include "pad/posix/PathWalk.h"
#include "pad/posix/Rights.h"
#include "pad/posix/WriteBack.h"

namespace kelvaris {

using posix::Descriptor;
using posix::Entry;
using posix::Fails;
using posix::LastLink;

namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Opens `name` in `folder` for reading, links followed under the path walk's rules.
Descriptor OpenForReadingIn(Descriptor folder, const std::string& name) {
  std::optional<Entry> found = posix::ResolveEntry(std::move(folder), name, LastLink::Followed);
  if (!found) return {};
  // Folders, devices and FIFOs are refused before they are opened, so that
  // opening never waits and never touches a device.
  struct stat st {};
  const bool regular =
      ::fstatat(found->folder.Get(), found->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  Descriptor file = regular ? posix::OpenFileAt(found->folder.Get(), found->name, O_RDONLY | O_NOFOLLOW) : Descriptor();
  found->folder.Reset();
  struct stat held {};
  if (!file || !posix::IsRegular(file.Get(), held) || held.st_ino != st.st_ino || held.st_dev != st.st_dev ||
      !posix::Hold(file.Get(), LOCK_SH)) {
    return {};
  }
  return file;
}

// The file is created for its owner alone where it replaces a file (its own
// rights come at the end) and for a key; a new target gets what any new file
// gets, since nobody can open it before it has a name.
bool CreateTemporary(TargetFileState& target, std::u16string_view finalName) {
  target.finalName = finalName;
  // A link at the name is no file to take rights from: the result is a new file.
  const mode_t mode = (target.existed && !target.linkAtName) || target.newOnly ? 0600 : 0666;
  return target.temporary.Create(target.folder.Get(), finalName, mode);
}

}  // namespace

FilePlace::FilePlace() : state_(std::make_unique<FilePlaceState>()) {}

FilePlace::~FilePlace() = default;

bool FilePlace::IsHeld() const { return !state_->name.empty(); }

std::u16string FilePlace::Name() const { return state_->name; }

void FilePlace::Release() {
  state_->folder.Reset();
  state_->name.clear();
}

PadFile::PadFile() : state_(std::make_unique<PadFileState>()) {}

PadFile::~PadFile() { Close(); }

bool PadFile::IsOpen() const { return static_cast<bool>(state_->file); }

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  const std::string text = ToUtf8(path);
  std::optional<Entry> given = posix::OpenFolderOf(text);
  if (!given) return false;
  Descriptor file = OpenForReadingIn(given->folder.Duplicate(), given->name);
  if (!file) return false;
  state_->file = std::move(file);
  state_->folderText = posix::FolderText(text);
  place_.state_->folder = std::move(given->folder);
  place_.state_->name = FromUtf8(given->name);
  return true;
}

bool PadFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Close();
  if (!place.IsHeld()) return false;
  state_->file = OpenForReadingIn(place.state_->folder.Duplicate(), ToUtf8(place.state_->name) + ToUtf8(suffix));
  return IsOpen();
}

bool PadFile::Identity(FileIdentity& identity) const {
  struct stat st {};
  if (!IsOpen() || ::fstat(state_->file.Get(), &st) != 0) return false;
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool PadFile::DownloadedFrom(std::u16string& address) const {
  address.clear();
  if (!IsOpen()) return false;
  for (const auto& [name, value] : posix::ReadOrigin(state_->file.Get())) {
    if (name == "user.xdg.origin.url") {
      address = FromUtf8(value);
      return true;
    }
  }
  return false;
}

bool PadFile::IsSameFile(const PadFile& other) const {
  struct stat mine {};
  struct stat theirs {};
  return IsOpen() && other.IsOpen() && ::fstat(state_->file.Get(), &mine) == 0 &&
         ::fstat(other.state_->file.Get(), &theirs) == 0 && mine.st_dev == theirs.st_dev &&
         mine.st_ino == theirs.st_ino;
}

std::int64_t PadFile::Size() const {
  struct stat st {};
  if (!IsOpen() || ::fstat(state_->file.Get(), &st) != 0) return -1;
  return st.st_size;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(state_->file.Get(), buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

std::int64_t PadFile::ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(state_->file.Get(), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// The lock goes with the last descriptor. Nothing was written, so a failed close loses nothing.
void PadFile::Close() {
  state_->file.Reset();
  place_.Release();
  state_->folderText.clear();
}

TargetFile::TargetFile() : state_(std::make_unique<TargetFileState>()) {}

TargetFile::~TargetFile() { Discard(); }

// The target's place comes first: the folder of the path's last part, held, and that part's
// name. The target is then opened there as any file beside a place is.
bool TargetFile::Open(std::u16string_view targetPath, const PadFile* besides, OriginTaken origin) {
  Discard();
  place_.Release();
  state_->originTaken = origin;
  const std::string path = ToUtf8(targetPath);
  if (path.empty() || path.back() == '/') return false;
  FilePlace where;
  // The source's folder, when the target's is the same text, is not looked up a second time.
  if (besides && besides->place_.state_->folder && posix::FolderText(path) == besides->state_->folderText) {
    const std::size_t slash = path.rfind('/');
    const std::string lastPart = slash == std::string::npos ? path : path.substr(slash + 1);
    if (lastPart == "." || lastPart == "..") return false;
    where.state_->folder = besides->place_.state_->folder.Duplicate();
    where.state_->name = FromUtf8(lastPart);
  } else {
    std::optional<Entry> found = posix::OpenFolderOf(path);
    if (!found) return false;
    where.state_->folder = std::move(found->folder);
    where.state_->name = FromUtf8(found->name);
  }
  return OpenBeside(where, u"");
}

bool TargetFile::OpenBeside(const FilePlace& place, std::u16string_view suffix) {
  Discard();
  place_.Release();
  if (!place.IsHeld()) return false;
  TargetFileState& target = *state_;
  target.newOnly = false;
  nameTaken_ = false;
  originNotCarried_ = false;
  diskFull_ = false;
  nameSwapped_ = false;
  // The target's own place: the same folder, held again, and the name in it as given.
  place_.state_->folder = place.state_->folder.Duplicate();
  place_.state_->name = place.state_->name + std::u16string(suffix);
  // A link at the name is replaced, never written through: whoever delivered it chose where it leads.
  std::optional<Entry> found =
      posix::ResolveEntry(place_.state_->folder.Duplicate(), ToUtf8(place_.state_->name), LastLink::Kept);
  if (!found) {
    place_.Release();
    return false;
  }
  target.folder = std::move(found->folder);
  const std::string& name = found->name;

  struct stat st {};
  if (::fstatat(target.folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    // Only the user's own, and nobody else's plant (root: root's own).
    if (st.st_uid != ::geteuid() || posix::PlantedIn(target.folder.Get(), st) ||
        posix::StickyBitForbidsReplacing(target.folder.Get(), st)) {
      return false;
    }
    target.existed = true;
    target.linkAtName = true;
    throughLink_ = true;
    target.kept = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  } else if (::fstatat(target.folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file without any write bit is read-only here even for root, as on Windows.
    if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) return false;
    if (posix::StickyBitForbidsReplacing(target.folder.Get(), st) || posix::PlantedIn(target.folder.Get(), st)) {
      return false;
    }
    // Read and write: NFS grants an exclusive lock only on a descriptor open for writing.
    target.held = posix::OpenFileAt(target.folder.Get(), name, O_RDWR | O_NOFOLLOW);
    if (!target.held) return false;
    struct stat heldSt {};
    if (!posix::IsRegular(target.held.Get(), heldSt) || heldSt.st_ino != st.st_ino ||
        !posix::Hold(target.held.Get(), LOCK_EX)) {
      target.held.Reset();
      return false;
    }
    target.existed = true;
    target.kept = {static_cast<std::uint64_t>(heldSt.st_dev), static_cast<std::uint64_t>(heldSt.st_ino)};
  } else if (errno != ENOENT) {
    return false;
  }
  if (CreateTemporary(target, FromUtf8(name))) return true;
  Discard();
  return false;
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  place_.Release();
  TargetFileState& target = *state_;
  target.newOnly = true;
  nameTaken_ = false;
  originNotCarried_ = false;
  diskFull_ = false;
  nameSwapped_ = false;
  std::optional<Entry> given = posix::OpenFolderOf(ToUtf8(path));
  if (!given) return false;
  std::optional<Entry> found = posix::ResolveEntry(std::move(given->folder), given->name, LastLink::Kept);
  if (!found) {
    nameTaken_ = errno == EISDIR;
    return false;
  }
  target.folder = std::move(found->folder);
  // A link, even a dangling one, takes the name as much as a file does.
  struct stat st {};
  if (::fstatat(target.folder.Get(), found->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    nameTaken_ = true;
    return false;
  }
  if (errno != ENOENT) return false;
  if (CreateTemporary(target, FromUtf8(found->name))) return true;
  Discard();
  return false;
}

// Linux marks no zone: an encryption's result takes no mark at all.
void TargetFile::TakeOriginFrom(const PadFile& source) {
  if (state_->originTaken == OriginTaken::Whole) state_->origin = posix::ReadOrigin(source.state_->file.Get());
}

bool TargetFile::Write(const std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Write, EIO)) return false;
  const int fd = state_->temporary.Get();
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd, buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      diskFull_ = n < 0 && (errno == ENOSPC || errno == EDQUOT);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  if (posix::WriteBack(fd, count)) return true;
  diskFull_ = errno == ENOSPC || errno == EDQUOT;
  return false;
}

CommitResult TargetFile::Commit(bool (*cancelled)(), const std::function<bool()>& beforePlacing) {
  TargetFileState& target = *state_;
  const int fd = target.temporary.Get();
  posix::WriteOrigin(fd, target.origin);
  if (Fails(FileCall::Flush) || ::fsync(fd) != 0) {
    diskFull_ = errno == ENOSPC || errno == EDQUOT;
    Discard();
    return CommitResult::NotPlaced;
  }
  // The rights are read only now: the flush can take seconds, and a chmod meanwhile counts.
  if ((cancelled && cancelled()) ||
      (target.existed && !target.linkAtName && !posix::CarryOverRights(target.held.Get(), fd)) ||
      (beforePlacing && !beforePlacing())) {
    Discard();
    return CommitResult::NotPlaced;
  }
  // Another program may have saved a file at the name meanwhile: it is never overwritten.
  bool placed = false;
  if (target.existed) {
    placed = target.temporary.Replace(target.folder.Get(), target.finalName, target.kept);
  } else {
    placed = target.temporary.PlaceNew(target.folder.Get(), target.finalName);
    nameTaken_ = target.newOnly && !placed && errno == EEXIST;
  }
  if (!placed) {
    nameSwapped_ = target.temporary.Swapped();
    Discard();
    return CommitResult::NotPlaced;
  }
  target.temporary.Placed();
  target.placed = true;
  target.held.Reset();
  target.existed = false;
  return posix::FlushFolder(target.folder.Get()) ? CommitResult::Placed : CommitResult::PlacedNotFlushed;
}

bool TargetFile::RemovePlaced() {
  TargetFileState& target = *state_;
  if (!target.placed) return false;
  const bool removed = target.temporary.RemovePlaced(target.folder.Get(), target.finalName);
  target.placed = !removed;
  return removed;
}

void TargetFile::Discard() {
  TargetFileState& target = *state_;
  target.temporary.Discard(target.folder.Get());
  target.held.Reset();
  target.folder.Reset();
  target.existed = false;
  target.linkAtName = false;
  target.placed = false;
  throughLink_ = false;
  target.origin.clear();
}

BesideEntry LookBeside(const FilePlace& place, std::u16string_view suffix) {
  BesideEntry entry;
  if (!place.IsHeld()) return entry;
  const int folder = place.state_->folder.Get();
  const std::string name = ToUtf8(place.state_->name) + ToUtf8(suffix);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a name that is surely free counts as nothing there; one too long cannot exist.
    entry.present = errno != ENOENT && errno != ENAMETOOLONG;
    return entry;
  }
  entry.present = true;
  entry.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  // A file without any write bit is read-only here even for root, as on Windows; a link
  // goes by itself, never what it names.
  entry.link = S_ISLNK(st.st_mode);
  // A link only of the user's own (root: root's own), as at a target's name.
  const bool kind =
      (entry.link && st.st_uid == ::geteuid()) || (S_ISREG(st.st_mode) && (st.st_mode & AnyWriteBit) != 0);
  entry.removable = kind && !posix::PlantedIn(folder, st) && !posix::StickyBitForbidsReplacing(folder, st);
  return entry;
}

bool RemoveBeside(const FilePlace& place, std::u16string_view suffix, const FileIdentity& expected) {
  if (!place.IsHeld()) return false;
  const int folder = place.state_->folder.Get();
  const std::string name = ToUtf8(place.state_->name) + ToUtf8(suffix);
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT || errno == ENAMETOOLONG;
  if (st.st_dev != static_cast<dev_t>(expected.volume) || st.st_ino != static_cast<ino_t>(expected.file)) return false;
  return posix::UnlinkAt(folder, name);
}

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  if (path.empty()) return -1;
  struct stat st {};
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  if (!S_ISREG(st.st_mode)) return -3;
  return st.st_size;
}

void WipeMemory(void* memory, std::size_t size) { ::explicit_bzero(memory, size); }

}  // namespace kelvaris
