// The hidden temporary file beside a target: its name, and the one way a free one is found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelvaris {

// How much of the target's name a temporary name keeps: at most 192 bytes of UTF-8, so the
// whole name stays within 216.
inline constexpr std::size_t TemporaryBaseLength = 64;

// The hidden temporary file's name for a target named `targetName`, with at most
// `maxBaseLength` characters of the target's name: it says what it is, and
// `nonce` keeps runs apart.
std::u16string TemporaryNameFor(std::u16string_view targetName, std::uint32_t nonce, std::size_t maxBaseLength);

// What came of giving a file one temporary name.
enum class NameTry {
  Made,    // the file has the name
  Taken,   // something else has it already: the next name is tried
  Failed,  // anything else: no other name is tried
};

// Tries names for the temporary file of a target named `targetName` (as TemporaryNameFor makes
// them) until `tryName` gives the file one: true once it has. Each name's random part is
// unpredictable, so that nobody can place anything at the name beforehand; it is drawn through
// the file layer's seam (pad/FileCalls.h: one Random call each, a scripted nonce in place of the
// generator's), so a test can make names collide. Gives up when the generator fails, a try
// fails, or 100 names were taken.
bool TryTemporaryNames(std::u16string_view targetName, std::size_t maxBaseLength,
                       const std::function<NameTry(std::u16string_view name)>& tryName);

}  // namespace kelvaris
