#pragma once

#include <cstddef>
#include <string_view>

namespace kelvaris {

enum class PadOutcome {
  Complete,  // the target holds the whole result (empty for an empty source)
  SourceNotOpened,
  KeyNotUsable,  // the key could not be opened or is shorter than the source
  OutOfMemory,
  TargetNotCreated,
  TargetIncomplete,  // a read or a write failed; the partial target was deleted
};

// Bytes read, combined and written per step: source and key blocks together
// stay well inside a core's L2 cache, which measured fastest.
inline constexpr std::size_t PadBlockSize = std::size_t{256} << 10;

// Writes source XOR the key's first bytes to the target. Source and key are
// never changed. Every failure is shown to the user here, with one message box.
PadOutcome PadTransform(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath);

// dataBuffer[i] ^= padBuffer[i] for i < length.
void XorInto(std::byte* dataBuffer, const std::byte* padBuffer, std::size_t length);

}  // namespace kelvaris
