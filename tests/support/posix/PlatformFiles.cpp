/*
 * POSIX versions of the platform helpers declared with the test files: an flock-based hold,
 * permission bits, the /proc descriptor list and the user.xdg.origin.url extended attribute.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestFiles.h"

namespace kelvaris::test {

ExclusiveHold::ExclusiveHold(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; the descriptor is then
  // closed and Held() stays false.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return;
  }
  handle_ = fd;
}

ExclusiveHold::~ExclusiveHold() {
  if (Held()) ::close(static_cast<int>(handle_));
}

void MakeReadOnly(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::filesystem::permissions(path, perms::owner_read | perms::group_read | perms::others_read);
}

bool UnnamedResultsHere() { return true; }

std::size_t OpenHandleCount() {
  std::size_t count = 0;
  // The iterator's own open descriptor on /proc/self/fd is counted too, the same on every call.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool MarkAsDownloaded(const std::filesystem::path& path, const std::string& address, int) {
  // Flags 0 create or replace the attribute; zone has no meaning here.
  return ::setxattr(path.c_str(), "user.xdg.origin.url", address.data(), address.size(), 0) == 0;
}

void RemoveDownloadMark(const std::filesystem::path& path) { ::removexattr(path.c_str(), "user.xdg.origin.url"); }

}  // namespace kelvaris::test
