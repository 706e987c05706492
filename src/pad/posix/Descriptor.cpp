/*
 * Implements the descriptor owner's close and duplicate, and the opening and locking calls; each
 * call first asks Fails whether a test forces it to fail, and then returns no descriptor or no
 * lock.
 */
#include "pad/posix/Descriptor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kelvaris::posix {

void Descriptor::Reset(int fd) {
  if (fd_ >= 0) {
    // Kept so close's own error never replaces the failure a caller is about to report.
    const int error = errno;
    ::close(fd_);
    errno = error;
  }
  fd_ = fd;
}

Descriptor Descriptor::Duplicate() const { return Descriptor(::fcntl(fd_, F_DUPFD_CLOEXEC, 0)); }

bool Fails(FileCall call, int error) {
  if (!FileCallFails(call)) return false;
  // A test's chosen error wins over the default.
  errno = FailingCallError() != 0 ? FailingCallError() : error;
  return true;
}

Descriptor OpenFileAt(int folder, const std::string& name, int flags, mode_t mode) {
  if (Fails(FileCall::Open, EACCES)) return {};
  int fd;
  do {
    fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  return Descriptor(fd);
}

Descriptor OpenFolderAt(int folder, const char* name) {
  if (Fails(FileCall::Folder, EACCES)) return {};
  return Descriptor(::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool IsRegular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

bool Hold(int fd, int how) {
  const bool held = !Fails(FileCall::Lock, EWOULDBLOCK) && ::flock(fd, how | LOCK_NB) == 0;
  // ENOLCK or EOPNOTSUPP count as held; EWOULDBLOCK from another holder does not.
  return held || errno == ENOLCK || errno == EOPNOTSUPP;
}

}  // namespace kelvaris::posix
