// POSIX has no share modes: an exclusive non-blocking flock held from opening
// to closing stands in for share mode 0. Since flock conflicts between two
// opens of one file in the same process, a key that is the source (also
// through a link) is refused just as on Windows.
#include "pad/PadFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "pad/FileCalls.h"
#include "pad/PathText.h"

namespace kelvaris {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// Keeps a name of at most 64 UTF-16 characters of the target in the temporary
// file's name: at most 192 bytes of UTF-8, well inside NAME_MAX with the rest.
constexpr std::size_t TemporaryBaseLength = 64;

// The file this process put in place last, which it may delete even when the
// umask made it read-only.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool known = false;
};
FileIdentity LastCreated;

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

int OpenFile(const std::string& path, int flags, mode_t mode = 0666) {
  if (Fails(FileCall::Open, EACCES)) return -1;
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

void CloseQuietly(std::intptr_t& handle) {
  if (handle == -1) return;
  ::close(Fd(handle));
  handle = -1;
}

bool Unlink(const std::string& path) { return !Fails(FileCall::Delete, EACCES) && ::unlink(path.c_str()) == 0; }

// A link at the target path stays a link: the file it names is replaced.
bool ResolveLink(std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISLNK(st.st_mode)) return true;
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;  // a dangling link, as before: nothing is created through it
  path = real.get();
  return true;
}

// Puts `from` at `to` only while nothing is there. RENAME_NOREPLACE works on
// local file systems, FAT included, which has no hard links; NFS and many FUSE
// file systems refuse it, and there a hard link does the same.
bool PlaceWithoutReplacing(const std::string& from, const std::string& to) {
  // A made-up failure looks like such a file system's refusal.
  if (!Fails(FileCall::Place, EINVAL) &&
      ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (Fails(FileCall::Link) || ::link(from.c_str(), to.c_str()) != 0) return false;
  if (Unlink(from)) return true;
  // Two names for the key would leave a copy behind; the caller removes the temporary one.
  const int error = errno;
  Unlink(to);
  errno = error;
  return false;
}

std::uint32_t NextNonce() {
  static std::uint32_t counter = 0;
  const auto now = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return now ^ (static_cast<std::uint32_t>(::getpid()) << 16) ^ (++counter * 0x9E3779B9u);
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
  LastCreated = {};
  std::string name = ToUtf8(targetPath);
  if (targetPath.empty() || !ResolveLink(name)) return false;

  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) {
    // A file without any write bit is read-only here even for root, as on Windows.
    if (!S_ISREG(st.st_mode) || (st.st_mode & AnyWriteBit) == 0) return false;
    const int fd = OpenFile(name, O_RDWR);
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
  } else if (errno != ENOENT) {
    return false;
  }

  return CreateTemporaryBeside(FromUtf8(name));
}

bool TargetFile::OpenNew(std::u16string_view path) {
  Discard();
  newOnly_ = true;
  nameTaken_ = false;
  const std::string name = ToUtf8(path);
  if (path.empty()) return false;
  // lstat: a link, even a dangling one, takes the name as much as a file does.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0) {
    nameTaken_ = true;
    return false;
  }
  return errno == ENOENT && CreateTemporaryBeside(path);
}

bool TargetFile::CreateTemporaryBeside(std::u16string_view finalPath) {
  const std::string name = ToUtf8(finalPath);
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  const std::u16string base = FromUtf8(slash == std::string::npos ? name : name.substr(slash + 1));
  // A replaced file's own bits are set at the end; a new one gets 0666 less the
  // umask, as any new file, except a new key, which is its owner's alone.
  const mode_t mode = existed_ || newOnly_ ? 0600 : 0666;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + ToUtf8(TemporaryNameFor(base, NextNonce(), TemporaryBaseLength));
    const int fd = OpenFile(candidate, O_RDWR | O_CREAT | O_EXCL, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    temporary_ = fd;
    temporaryPath_ = FromUtf8(candidate);
    if (!HoldExclusively(fd)) break;
    finalPath_ = finalPath;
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

bool TargetFile::Commit(bool (*cancelled)()) {
  const int fd = Fd(temporary_);
  if (existed_) {
    // The owner can only be kept where the system allows it (as root, or a group of one's own).
    [[maybe_unused]] const int ownerKept = ::fchown(fd, keptOwner_, keptGroup_);
    if (Fails(FileCall::Attributes) || ::fchmod(fd, static_cast<mode_t>(keptAttributes_)) != 0) {
      Discard();
      return false;
    }
  }
  struct stat st {};
  if (Fails(FileCall::Flush) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0) {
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
  const std::size_t slash = finalName.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : finalName.substr(0, slash + 1);
  // Opened before the replacement, so that nothing can fail between it and the flush but the flush itself.
  const int folderFd = OpenFile(folder, O_RDONLY | O_DIRECTORY);
  if (folderFd < 0) {
    Discard();
    return false;
  }
  if (cancelled && cancelled()) {
    ::close(folderFd);
    Discard();
    return false;
  }
  // On POSIX the old target can stay held through the rename: it is never emptied.
  const bool placed = newOnly_ ? PlaceWithoutReplacing(temporaryName, finalName)
                               : !Fails(FileCall::Replace) && ::rename(temporaryName.c_str(), finalName.c_str()) == 0;
  if (!placed) {
    nameTaken_ = newOnly_ && errno == EEXIST;
    ::close(folderFd);
    Discard();
    return false;
  }
  temporaryPath_.clear();
  LastCreated = {st.st_dev, st.st_ino, true};
  CloseQuietly(held_);
  existed_ = false;
  const bool flushed = !Fails(FileCall::Flush) && ::fsync(folderFd) == 0;
  ::close(folderFd);
  // A new file is this run's own, so a failure takes it away again.
  if (!flushed && newOnly_) Unlink(finalName);
  return flushed;
}

void TargetFile::Discard() {
  CloseQuietly(temporary_);
  // The program's own file goes whatever its permission bits.
  if (!temporaryPath_.empty()) Unlink(ToUtf8(temporaryPath_));
  temporaryPath_.clear();
  CloseQuietly(held_);
  existed_ = false;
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

bool DeleteFileAt(std::u16string_view path) {
  const std::string name = ToUtf8(path);
  struct stat st {};
  // Judged by what a link names: pipes, sockets and devices are never deleted.
  if (path.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const bool madeByUs = LastCreated.known && LastCreated.device == st.st_dev && LastCreated.inode == st.st_ino;
  // Read-only files stay, as DeleteFileW leaves them.
  if ((st.st_mode & AnyWriteBit) == 0 && !madeByUs) return false;
  return Unlink(name);
}

void WipeMemory(void* memory, std::size_t size) { ::explicit_bzero(memory, size); }

}  // namespace kelvaris
