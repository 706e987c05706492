#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvaris {

enum class PadOutcome {
  Complete,  // the target holds the whole result (empty for an empty source)
  SourceNotOpened,
  KeyNotUsable,  // the key could not be opened or is shorter than the source
  OutOfMemory,
  TargetNotCreated,
  TargetIncomplete,  // a read, write, flush or the replacement failed; the target path is as it was
  Cancelled,         // stopped on request; the target path is as it was
  PlacedNotFlushed,  // the result is in place, but a flush after its placement failed
  SealMismatch,      // the source's seal does not fit it and the key; the target path is as it was
  SealNotWritten,    // the encrypted file is in place, but its seal could not be written
  SealMissing,       // SealRole::Require: no seal beside the source; nothing written
  SealOutdated,      // the source's seal has the older format, which is not checked; nothing written
  StaleSealKept,     // the old seal beside the target cannot be removed; nothing written
  OriginNotCarried,  // the source's mark of origin (Windows) could not be carried over; nothing written
  DiskFull,          // as TargetIncomplete, for want of space on the target's disk
  TargetSwapped,     // something else took the result's name as it was placed; the result is not there
  SourceEmpty,       // EmptyResult::Untouched: the source has no bytes; nothing at all was touched
};

// What a transform does about the seal (Seal.h) of the encrypted file.
// A seal needs a key of at least L + 32 bytes: its key is the key file's last 32.
enum class SealRole {
  None,     // nothing: the XOR alone
  Write,    // encryption: removes an old seal, then seals the target when the key has room for it
  Check,    // decryption: a seal beside the source must fit before the result is placed
  Require,  // as Check, and a missing seal is refused
};

// What became of the seal in a run that placed its result.
struct SealReport {
  bool written = false;  // the target's seal is beside it
  bool checked = false;  // the source's seal fitted the result
  std::u16string name;   // the seal file's name, without its folder
};

// Whether anything lies at the seal's name beside the file at `encryptedPath` (a name too long
// to exist holds nothing); none when that file cannot be opened.
std::optional<bool> SealLiesBeside(std::u16string_view encryptedPath);

// What becomes of a result of no bytes: encryption leaves none behind, and the CLI does not even
// replace an old target with nothing.
enum class EmptyResult { Keep, Remove, Untouched };

// Bytes read, combined and written per step: source and key blocks together
// stay well inside a core's L2 cache, which measured fastest.
inline constexpr std::size_t PadBlockSize = std::size_t{256} << 10;

// Set from another thread or a signal handler to stop a run; the transform
// looks at it before it starts, between blocks and just before the result
// takes the target's place, and never clears it.
extern std::atomic<bool> PadCancelRequested;

// Told the bytes done of the total once the files are open (0 done) and after
// each block, on the thread that runs the transform.
using PadProgressSink = std::function<void(std::int64_t done, std::int64_t total)>;

// Writes source XOR the key's first bytes to the target. The target path keeps
// what it had until the complete result is on disk and takes its place. Source
// and key are never changed. Shows nothing, so it may run on any thread.
PadOutcome TransformFiles(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath,
                          const PadProgressSink& progress = {}, EmptyResult emptyResult = EmptyResult::Keep,
                          SealRole seal = SealRole::None, SealReport* sealReport = nullptr);

// dataBuffer[i] ^= padBuffer[i] for i < length.
void XorInto(std::byte* dataBuffer, const std::byte* padBuffer, std::size_t length);

}  // namespace kelvaris
