/*
 * Fills a buffer with bytes from the system's preferred random generator. It returns false if
 * FileCallFails reports the Random call or if any request fails.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "pad/FileCalls.h"
#include "pad/SystemRandom.h"

namespace kelvaris {

bool FillWithSystemRandom(std::byte* buffer, std::size_t count) {
  if (FileCallFails(FileCall::Random)) return false;
  for (std::size_t done = 0; done < count;) {
    // Each request is capped at 2^30 bytes so that it fits a ULONG; for example, 3 GiB takes three
    // calls.
    const auto request = static_cast<ULONG>(std::min<std::size_t>(count - done, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(buffer + done), request,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    done += request;
  }
  return true;
}

}  // namespace kelvaris
