// Poly1305 (RFC 8439) written apart from the program's library, so that the
// tests can make seals as an outsider would and check the program's against it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "support/TestFiles.h"

namespace kelvaris::test {

std::array<std::uint8_t, 16> Poly1305Reference(const std::uint8_t* key, const std::uint8_t* message,
                                               std::size_t length);

// A seal file made apart from the program: `marker`, then the tag of `message` ‖
// its length as 8 bytes little-endian under the 32 bytes at `sealKey`.
Bytes SealMadeApart(const char* marker, const std::uint8_t* sealKey, Bytes message);

}  // namespace kelvaris::test
