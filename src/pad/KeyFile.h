#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pad/PadTransform.h"

namespace kelvaris {

enum class KeyOutcome {
  Complete,           // the new key file is complete and on disk
  KeyExists,          // something was at the key path before or while the key was written; it is unchanged
  FolderRefused,      // the key's folder is missing or takes no new file; nothing was written
  KeyIncomplete,      // the key could not be written; nothing is left
  RandomUnavailable,  // the system's random generator failed; nothing is left
  OutOfMemory,
  Cancelled,         // stopped on request (PadCancelRequested); nothing is left
  PlacedNotFlushed,  // the key is in place, but a flush after its placement failed
};

// Writes a new key file of `length` (> 0) bytes from the system's random
// generator, through a hidden temporary file in the key's folder, and puts it
// in place only when it is complete and on disk, never over anything. Shows
// nothing. `progress` hears of the start (0 written) and of every block written.
KeyOutcome MakeKeyFile(std::u16string_view keyPath, std::int64_t length, const PadProgressSink& progress = {});

// Tells keys apart by content without keeping their bytes: hashes of the first and of the
// last 32 bytes (of the whole key where it is shorter).
struct KeyFingerprint {
  std::array<std::byte, 32> first{};
  std::array<std::byte, 32> last{};
  // A copy, a cut copy or another slice of the same pad shares one end or the other.
  bool SharesAnEndWith(const KeyFingerprint& other) const { return first == other.first || last == other.last; }
};

// The fingerprint of the key file at `path`; none when it cannot be opened and read.
std::optional<KeyFingerprint> FingerprintOfKeyAt(std::u16string_view path);

}  // namespace kelvaris
