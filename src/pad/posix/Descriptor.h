// File descriptors in the POSIX file layer: one owner that closes each, and the counted
// calls (pad/FileCalls.h) that open and hold them.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <utility>

#include "pad/FileCalls.h"

namespace kelvaris::posix {

// One descriptor and the duty to close it: move-only, closed when it goes or is reset. Closing
// keeps errno as it was, so an owner that goes on a failure path leaves that failure's error.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    Reset(other.Release());
    return *this;
  }

  int Get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the one held, if any, and holds `fd`.
  void Reset(int fd = -1);
  // A second descriptor of the same open file or folder; none where the system has no more.
  Descriptor Duplicate() const;

 private:
  int fd_ = -1;
};

// Counts `call` in the record; true when the test makes it fail, with errno set as the
// system would (`error`, or the one the test chose).
bool Fails(FileCall call, int error = EIO);

// `name` in `folder`, never waiting (O_NONBLOCK) and never becoming the controlling terminal.
Descriptor OpenFileAt(int folder, const std::string& name, int flags, mode_t mode = 0666);

// A folder is only walked through and named in, so it need not be readable; a link there is
// not followed.
Descriptor OpenFolderAt(int folder, const char* name);

bool IsRegular(int fd, struct stat& st);

// Locks `fd` (LOCK_SH or LOCK_EX) without waiting. A file system without locks (some network
// and FUSE ones) does not make the file unusable.
bool Hold(int fd, int how);

}  // namespace kelvaris::posix
