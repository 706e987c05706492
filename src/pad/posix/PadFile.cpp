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
#include <string>

#include "pad/PathText.h"

namespace kelvaris {
namespace {

constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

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

bool HoldExclusively(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

int OpenFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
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

bool PadFile::CreateTarget(std::u16string_view path) {
  Close();
  const std::string name = ToUtf8(path);
  bool exists = false;
  if (path.empty() || !IsRegularOrMissing(name, exists)) return false;

  bool created = false;
  int fd = OpenFile(name, O_RDWR);
  if (fd < 0 && errno == ENOENT) {
    fd = OpenFile(name, O_RDWR | O_CREAT | O_EXCL);
    created = fd >= 0;
  }
  if (fd < 0) return false;

  struct stat st {};
  // A file without any write bit is read-only here even for root, as on Windows.
  const bool usable = IsRegular(fd, st) && (created || (st.st_mode & AnyWriteBit) != 0) && HoldExclusively(fd) &&
                      ::ftruncate(fd, 0) == 0;
  if (!usable) {
    ::close(fd);
    if (created) ::unlink(name.c_str());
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

bool PadFile::Write(const std::byte* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(Fd(handle_), buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool PadFile::Close() {
  if (!IsOpen()) return true;
  const int fd = Fd(handle_);
  handle_ = NoHandle;
  // The lock goes with the last descriptor; a failed close may mean lost data
  // (for example on a network file system). EINTR still closes on Linux.
  return ::close(fd) == 0 || errno == EINTR;
}

std::int64_t SizeOfFileAt(std::u16string_view path) {
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  if (path.empty()) return -1;
  struct stat st {};
  if (::stat(ToUtf8(path).c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  return st.st_size;
}

bool DeleteFileAt(std::u16string_view path) {
  const std::string name = ToUtf8(path);
  struct stat st {};
  // Read-only files stay, as DeleteFileW leaves them.
  if (path.empty() || ::lstat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & AnyWriteBit) == 0) return false;
  return ::unlink(name.c_str()) == 0;
}

}  // namespace kelvaris
