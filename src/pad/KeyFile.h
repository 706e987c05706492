#pragma once

#include <cstdint>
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

}  // namespace kelvaris
