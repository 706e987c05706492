/*
 * Each call rounds both ends of the last write down to 8 MiB steps and starts the write-back of
 * the whole steps in between. Example: a 6 MiB write ending at 20 MiB gives from 8 MiB and to 16
 * MiB. That range starts writing, and waited is 0, so nothing waits yet.
 */
#include "pad/posix/WriteBack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvaris::posix {
namespace {

// Steps much smaller than this cost more in calls than they save.
constexpr off_t WriteBackStep = off_t{8} << 20;

}  // namespace

bool WriteBack(int fd, std::size_t count) {
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0) return true;
  const off_t from = (end - static_cast<off_t>(count)) / WriteBackStep * WriteBackStep;
  const off_t to = end / WriteBackStep * WriteBackStep;
  if (to == from) return true;
  const auto unsupported = [] { return errno == EINVAL || errno == ESPIPE || errno == ENOSYS; };
  if (::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE) != 0) return unsupported();
  const off_t waited = from - WriteBackStep;
  if (waited <= 0) return true;
  constexpr unsigned Wait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  return ::sync_file_range(fd, 0, waited, Wait) == 0 || unsupported();
}

}  // namespace kelvaris::posix
