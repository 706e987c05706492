// The operating system's cryptographic random generator, and nothing else: no
// generator of our own, no seeding, no mixing. One implementation per platform.
#pragma once

#include <cstddef>

namespace kelvaris {

// Fills all `count` bytes, waiting until the system's generator is seeded.
// False when the generator is unavailable, or when PadCancelRequested was set
// while it waited.
bool FillWithSystemRandom(std::byte* buffer, std::size_t count);

}  // namespace kelvaris
