// Write-back while a run goes on: what a run writes goes to the disk in steps, and each step
// waits for the one before the previous. Only about three steps of it are ever waiting, other
// programs' writes do not queue behind a whole run, and the final flush finds little left.
#pragma once

#include <cstddef>

namespace kelvaris::posix {

// After `count` bytes were written to `fd` at its current offset: starts the write-back of the
// steps they completed and waits for the ones before the previous. Where the file system cannot
// do this (EINVAL, ESPIPE, ENOSYS) the final flush does it all. False for any other error: the
// wait has taken the write's own, so the final flush would not report it.
bool WriteBack(int fd, std::size_t count);

}  // namespace kelvaris::posix
