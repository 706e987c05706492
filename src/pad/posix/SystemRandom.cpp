#include <sys/random.h>

#include <cerrno>

#include "pad/FileCalls.h"
#include "pad/PadTransform.h"
#include "pad/SystemRandom.h"

namespace kelvaris {

// getrandom with no flags blocks only until the kernel's generator is seeded.
// Large requests return early on a signal; a stop request ends the wait.
bool FillWithSystemRandom(std::byte* buffer, std::size_t count) {
  if (FileCallFails(FileCall::Random)) return false;
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(buffer + done, count - done, 0);
    if (n < 0 && errno == EINTR && !PadCancelRequested.load()) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kelvaris
