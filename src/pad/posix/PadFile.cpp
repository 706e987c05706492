// POSIX has no share modes: an exclusive non-blocking flock held from opening
// to closing stands in for share mode 0. Since flock conflicts between two
// opens of one file in the same process, a key that is the source (also
// through a link) is refused just as on Windows.
#include "pad/PadFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PathText.h"

namespace kelvaris {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Keeps a name of at most 64 UTF-16 characters of the target in the temporary
// file's name: at most 192 bytes of UTF-8, well inside NAME_MAX with the rest.
constexpr std::size_t TemporaryBaseLength = 64;

// The file the latest run put in place: the only one an empty-target removal may delete.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};
FileIdentity LastPlaced;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Sets errno as the system would for the call the test makes fail.
bool Fails(FileCall call, int error = EIO) {
  if (!FileCallFails(call)) return false;
  errno = error;
  return true;
}

// Folders, devices and FIFOs are refused before they are opened, so that
// opening never waits and never touches a device.
bool IsRegularOrMissing(const std::string& path, bool& exists) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    exists = false;
    return errno == ENOENT;
  }
  exists = true;
  return S_ISREG(st.st_mode);
}

bool IsRegular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

bool HoldExclusively(int fd) { return !Fails(FileCall::Lock, EWOULDBLOCK) && ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

int OpenFileAt(int folder, const std::string& name, int flags, mode_t mode = 0666) {
  if (Fails(FileCall::Open, EACCES)) return -1;
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenFile(const std::string& path, int flags) { return OpenFileAt(AT_FDCWD, path, flags); }

int OpenFolderAt(int folder, const std::string& path) {
  if (Fails(FileCall::Folder, EACCES)) return -1;
  return ::openat(folder, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void CloseQuietly(std::intptr_t& handle) {
  if (handle == -1) return;
  ::close(Fd(handle));
  handle = -1;
}

bool UnlinkAt(int folder, const std::string& name) {
  return !Fails(FileCall::Delete, EACCES) && ::unlinkat(folder, name.c_str(), 0) == 0;
}

// "dir/name" as the folder ("." when none) and the name in it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsGuardedFolder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// A link at the target path stays a link: the file it names is replaced
// beside itself. Links are followed as the kernel's protected-links rule
// follows them, whatever this machine's setting: in a sticky, world-writable
// folder only a link of the user's own or of the folder's owner, so a link
// planted there by someone else leads nowhere. On success `folder` and `name`
// are the real entry's; a link that leads nowhere is refused.
bool FollowTargetLinks(std::intptr_t& folder, std::string& name) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT && hops == 0;
    if (!S_ISLNK(st.st_mode)) return true;
    struct stat folderSt {};
    if (::fstat(Fd(folder), &folderSt) != 0) return false;
    if (IsGuardedFolder(folderSt) && st.st_uid != ::geteuid() && st.st_uid != folderSt.st_uid) return false;

    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlinkat(Fd(folder), name.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size()) return false;
    text.resize(static_cast<std::size_t>(length));
    std::string linkFolder;
    SplitPath(text, linkFolder, name);
    if (name.empty()) return false;
    const int next = OpenFolderAt(Fd(folder), linkFolder);
    if (next < 0) return false;
    CloseQuietly(folder);
    folder = next;
  }
  return false;
}

// Renaming over a file in a sticky folder is for its owner, the folder's owner and root.
bool StickyBitForbidsReplacing(int folder, const struct stat& target) {
  struct stat folderSt {};
  if (::fstat(folder, &folderSt) != 0) return true;
  const uid_t user = ::geteuid();
  return (folderSt.st_mode & S_ISVTX) != 0 && user != 0 && target.st_uid != user && folderSt.st_uid != user;
}

// Puts `from` at `to` only while nothing is there. RENAME_NOREPLACE works on
// local file systems, FAT included, which has no hard links; NFS and many FUSE
// file systems refuse it, and there a hard link does the same.
bool PlaceWithoutReplacing(int folder, const std::string& from, const std::string& to) {
  // A made-up failure looks like such a file system's refusal.
  if (!Fails(FileCall::Place, EINVAL) && ::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (Fails(FileCall::Link) || ::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return false;
  if (UnlinkAt(folder, from)) return true;
  // Two names for the key would leave a copy behind; the caller removes the temporary one.
  const int error = errno;
  UnlinkAt(folder, to);
  errno = error;
  return false;
}

// Unpredictable, so that nobody can place anything at the name beforehand.
bool RandomNonce(std::uint32_t& nonce) {
  ssize_t got;
  do {
    got = ::getrandom(&nonce, sizeof nonce, 0);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof nonce);
}

constexpr char AccessAcl[] = "system.posix_acl_access";

// The entries of an access list in the kernel's extended-attribute form.
constexpr std::size_t AclHeaderSize = 4;
constexpr std::size_t AclEntrySize = 8;
constexpr std::uint16_t AclGroupObject = 0x04;
constexpr std::uint16_t AclOther = 0x20;

// The owning group's entry and the others' entry each get only what both had:
// the file's new group had the others' rights before, and the old group now
// counts among the others.
void NarrowForAnotherGroup(std::string& acl) {
  std::uint16_t shared = 07;
  for (const std::uint16_t wanted : {AclGroupObject, AclOther}) {
    for (std::size_t at = AclHeaderSize; at + AclEntrySize <= acl.size(); at += AclEntrySize) {
      std::uint16_t tag = 0;
      std::uint16_t perm = 0;
      std::memcpy(&tag, acl.data() + at, 2);
      std::memcpy(&perm, acl.data() + at + 2, 2);
      if (tag == wanted) shared &= perm;
    }
  }
  for (std::size_t at = AclHeaderSize; at + AclEntrySize <= acl.size(); at += AclEntrySize) {
    std::uint16_t tag = 0;
    std::memcpy(&tag, acl.data() + at, 2);
    if (tag == AclGroupObject || tag == AclOther) std::memcpy(acl.data() + at + 2, &shared, 2);
  }
}

mode_t NarrowForAnotherGroup(mode_t mode) {
  const mode_t shared = (mode >> 3) & mode & 07;
  return (mode & ~mode_t{077}) | shared << 3 | shared;
}

// Empty without an error when the file has no such attribute.
bool ReadAttribute(int fd, const char* name, std::string& value) {
  value.clear();
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno == ENODATA || errno == ENOTSUP;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // ERANGE: it grew meanwhile
  }
}

// The user's own attributes (tags, origins, checksums) go with the content;
// security.* and trusted.* ones, a file capability among them, never do.
void CopyUserAttributes(int from, int to) {
  const ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t got = ::flistxattr(from, names.data(), names.size());
  if (got <= 0) return;
  names.resize(static_cast<std::size_t>(got));
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0 || !ReadAttribute(from, name.c_str(), value)) continue;
    ::fsetxattr(to, name.c_str(), value.data(), value.size(), 0);
  }
}

}  // namespace

bool PadFile::OpenForReading(std::u16string_view path) {
  Close();
  const std::string name = ToUtf8(path);
  bool exists = false;
  if (path.empty() || !IsRegularOrMissing(name, exists) || !exists) return false;
  const int fd = OpenFile(name, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  if (!IsRegular(fd, st) || !HoldExclusively(fd)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

std::int64_t PadFile::Size() const {
  struct stat st {};
  if (!IsOpen() || ::fstat(Fd(handle_), &st) != 0) return -1;
  return st.st_size;
}

std::int64_t PadFile::Read(std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(Fd(handle_), buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

// The lock goes with the last descriptor. Nothing was written, so a failed close loses nothing.
void PadFile::Close() { CloseQuietly(handle_); }

bool TargetFile::Open(std::u16string_view targetPath) {
  Discard();
  newOnly_ = false;
  nameTaken_ = false;
  std::string folder;
  std::string name;
  SplitPath(ToUtf8(targetPath), folder, name);
  if (name.empty()) return false;
  folder_ = OpenFolderAt(AT_FDCWD, folder);
  if (folder_ < 0 || !FollowTargetLinks(folder_, name)) return false;

  struct stat st {};
  if (::fstatat(Fd(folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A file without any write bit is read-only here even for root, as on Windows.
    if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) return false;
    if (StickyBitForbidsReplacing(Fd(folder_), st)) return false;
    const int fd = OpenFileAt(Fd(folder_), name, O_RDWR | O_NOFOLLOW);
    if (fd < 0) return false;
    held_ = fd;
    struct stat heldSt {};
    if (!IsRegular(fd, heldSt) || heldSt.st_ino != st.st_ino || !HoldExclusively(fd)) {
      CloseQuietly(held_);
      return false;
    }
    existed_ = true;
    keptAttributes_ = heldSt.st_mode & 07777;
    keptOwner_ = heldSt.st_uid;
    keptGroup_ = heldSt.st_gid;
    keptVolume_ = heldSt.st_dev;
    keptFile_ = heldSt.st_ino;
  } else if (errno != ENOENT) {
    return false;
  }
  return CreateTemporaryBeside(FromUtf8(name));
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  newOnly_ = true;
  nameTaken_ = false;
  std::string folder;
  std::string name;
  SplitPath(ToUtf8(path), folder, name);
  if (name.empty()) return false;
  folder_ = OpenFolderAt(AT_FDCWD, folder);
  if (folder_ < 0) return false;
  // AT_SYMLINK_NOFOLLOW: a link, even a dangling one, takes the name as much as a file does.
  struct stat st {};
  if (::fstatat(Fd(folder_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    nameTaken_ = true;
    return false;
  }
  return errno == ENOENT && CreateTemporaryBeside(FromUtf8(name));
}

bool TargetFile::CreateTemporaryBeside(std::u16string_view finalName) {
  // A replaced file's own rights are set at the end; a new one gets 0666 less
  // the umask, as any new file, except a new key, which is its owner's alone.
  const mode_t mode = existed_ || newOnly_ ? 0600 : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint32_t nonce = 0;
    if (!RandomNonce(nonce)) break;
    const std::string candidate = ToUtf8(TemporaryNameFor(finalName, nonce, TemporaryBaseLength));
    const int fd = OpenFileAt(Fd(folder_), candidate, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    temporary_ = fd;
    temporaryPath_ = FromUtf8(candidate);
    struct stat st {};
    if (!HoldExclusively(fd) || ::fstat(fd, &st) != 0) break;
    placedVolume_ = st.st_dev;
    placedFile_ = st.st_ino;
    finalPath_ = finalName;
    return true;
  }
  Discard();
  return false;
}

bool TargetFile::Write(const std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Write, ENOSPC)) return false;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd(temporary_), buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Owner and group where the system lets this user set them; the group alone
// where only that is allowed (a member of the file's group); otherwise the
// rights the old file gave its group go to no other group.
bool TargetFile::CarryOverRights() {
  const int fd = Fd(temporary_);
  const int held = Fd(held_);
  auto mode = static_cast<mode_t>(keptAttributes_);
  bool groupKept = ::fchown(fd, keptOwner_, keptGroup_) == 0 || ::fchown(fd, static_cast<uid_t>(-1), keptGroup_) == 0;
  if (!groupKept) {
    struct stat st {};
    groupKept = ::fstat(fd, &st) == 0 && st.st_gid == keptGroup_;
  }
  if (!groupKept) mode = NarrowForAnotherGroup(mode);
  if (Fails(FileCall::Attributes) || ::fchmod(fd, mode) != 0) return false;

  std::string acl;
  if (Fails(FileCall::Rights) || !ReadAttribute(held, AccessAcl, acl)) return false;
  if (acl.empty()) {
    // A default access list of the folder may have given the new file entries the old one never had.
    if (::fremovexattr(fd, AccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) return false;
  } else {
    if (!groupKept) NarrowForAnotherGroup(acl);
    if (::fsetxattr(fd, AccessAcl, acl.data(), acl.size(), 0) != 0) return false;
  }
  CopyUserAttributes(held, fd);
  return true;
}

bool TargetFile::StillHeldAtItsName() const {
  struct stat st {};
  return !Fails(FileCall::Identity, ENOENT) &&
         ::fstatat(Fd(folder_), ToUtf8(finalPath_).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == keptVolume_ && st.st_ino == keptFile_;
}

bool TargetFile::Commit(bool (*cancelled)()) {
  if (existed_ && !CarryOverRights()) {
    Discard();
    return false;
  }
  const int fd = Fd(temporary_);
  if (Fails(FileCall::Flush) || ::fsync(fd) != 0) {
    Discard();
    return false;
  }
  temporary_ = NoHandle;
  // A failed close can mean lost data on a network file system; the descriptor is gone either way.
  const bool closed = ::close(fd) == 0;
  if (Fails(FileCall::Close) || !closed) {
    Discard();
    return false;
  }

  const std::string temporaryName = ToUtf8(temporaryPath_);
  const std::string finalName = ToUtf8(finalPath_);
  if (cancelled && cancelled()) {
    Discard();
    return false;
  }
  // Another program may have saved a file at the name meanwhile: it is never overwritten.
  // On POSIX the old target can stay held through the rename: it is never emptied.
  bool placed = false;
  if (existed_) {
    placed = StillHeldAtItsName() && !Fails(FileCall::Replace) &&
             ::renameat(Fd(folder_), temporaryName.c_str(), Fd(folder_), finalName.c_str()) == 0;
  } else {
    placed = PlaceWithoutReplacing(Fd(folder_), temporaryName, finalName);
    nameTaken_ = newOnly_ && !placed && errno == EEXIST;
  }
  if (!placed) {
    Discard();
    return false;
  }
  temporaryPath_.clear();
  LastPlaced = {static_cast<dev_t>(placedVolume_), static_cast<ino_t>(placedFile_), true};
  CloseQuietly(held_);
  existed_ = false;
  const bool flushed = !Fails(FileCall::Flush) && ::fsync(Fd(folder_)) == 0;
  // A new file is this run's own, so a failure takes it away again.
  if (!flushed && newOnly_) UnlinkAt(Fd(folder_), finalName);
  CloseQuietly(folder_);
  return flushed;
}

void TargetFile::Discard() {
  CloseQuietly(temporary_);
  // The program's own file goes whatever its permission bits.
  if (!temporaryPath_.empty()) UnlinkAt(Fd(folder_), ToUtf8(temporaryPath_));
  temporaryPath_.clear();
  CloseQuietly(held_);
  CloseQuietly(folder_);
  existed_ = false;
}

void ForgetPlacedFile() { LastPlaced = {}; }

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  if (path.empty()) return -1;
  struct stat st {};
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  if (!S_ISREG(st.st_mode)) return -3;
  return st.st_size;
}

bool DeleteFileAt(std::u16string_view path) {
  std::string folderPath;
  std::string name;
  SplitPath(ToUtf8(path), folderPath, name);
  if (name.empty() || !LastPlaced.known) return false;
  std::intptr_t folder = OpenFolderAt(AT_FDCWD, folderPath);
  if (folder < 0) return false;
  struct stat st {};
  const bool ours = ::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                    st.st_dev == LastPlaced.device && st.st_ino == LastPlaced.inode;
  const bool deleted = ours && UnlinkAt(Fd(folder), name);
  CloseQuietly(folder);
  return deleted;
}

void WipeMemory(void* memory, std::size_t size) { ::explicit_bzero(memory, size); }

std::int64_t PadFile::ReadAt(std::int64_t offset, std::byte* buffer, std::size_t count) {
  if (Fails(FileCall::Read)) return -1;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(Fd(handle_), buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(done);
}

bool RemoveStaleFile(std::u16string_view path) {
  std::string folderPath;
  std::string name;
  SplitPath(ToUtf8(path), folderPath, name);
  if (name.empty()) return false;
  std::intptr_t folder = OpenFolderAt(AT_FDCWD, folderPath);
  if (folder < 0) return false;
  struct stat st {};
  bool gone = false;
  if (::fstatat(Fd(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    gone = !S_ISREG(st.st_mode) || UnlinkAt(Fd(folder), name);
  } else {
    gone = errno == ENOENT;
  }
  CloseQuietly(folder);
  return gone;
}

}  // namespace kelvaris
