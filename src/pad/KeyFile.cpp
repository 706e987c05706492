/*
 * Makes a key file of system random bytes, block by block, in a TargetFile opened with OpenNew and
 * committed only when every byte is written, and fingerprints existing keys by hashing their two
 * ends with libsodium's generichash. A pending cancel is checked before the buffer is taken,
 * before each block, after a random failure, after the last block and once more by Commit, and
 * every outcome except Complete and PlacedNotFlushed leaves no key behind.
 */
#include "pad/KeyFile.h"

#include <sodium.h>

#include <algorithm>

#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/SystemRandom.h"
#include "pad/WorkingBuffer.h"

namespace kelvaris {
namespace {

bool CancelRequested() { return PadCancelRequested.load(std::memory_order_relaxed); }

// Fills the buffer afresh for each block: length 10 with blockSize 4 writes 4, 4 and 2 bytes and
// reports 4, 8 and 10. On any outcome but Complete, the caller discards the file.
KeyOutcome WriteBlocks(TargetFile& key, std::int64_t length, std::byte* buffer, std::size_t blockSize,
                       const PadProgressSink& progress) {
  for (std::int64_t offset = 0; offset < length;) {
    if (CancelRequested()) return KeyOutcome::Cancelled;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(blockSize)));
    if (!FillWithSystemRandom(buffer, count)) {
      // A cancel pending when the generator fails is reported as Cancelled, not RandomUnavailable.
      return CancelRequested() ? KeyOutcome::Cancelled : KeyOutcome::RandomUnavailable;
    }
    if (!key.Write(buffer, count)) return KeyOutcome::KeyIncomplete;
    offset += static_cast<std::int64_t>(count);
    if (progress) progress(offset, length);
  }
  // Checked once more, so a cancel during the last block still stops the key before its commit.
  return CancelRequested() ? KeyOutcome::Cancelled : KeyOutcome::Complete;
}

}  // namespace

KeyOutcome MakeKeyFile(std::u16string_view keyPath, std::int64_t length, const PadProgressSink& progress) {
  if (CancelRequested()) return KeyOutcome::Cancelled;
  // One block at a time, as the transform does, so a key of any length takes little memory.
  const auto blockSize =
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 1, static_cast<std::int64_t>(PadBlockSize)));
  const WorkingBuffer buffer(blockSize);
  if (!buffer.Get()) return KeyOutcome::OutOfMemory;

  TargetFile key;
  // Before anything is written, what stops the key is where it was to go.
  if (!key.OpenNew(keyPath)) return key.NameTaken() ? KeyOutcome::KeyExists : KeyOutcome::FolderRefused;
  if (progress) progress(0, length);
  const KeyOutcome written = WriteBlocks(key, length, buffer.Get(), blockSize, progress);
  if (written != KeyOutcome::Complete) {
    key.Discard();
    return written;
  }
  switch (key.Commit(&CancelRequested)) {
    case CommitResult::NotPlaced:
      // A failed placement after a cancel counts as the cancel; otherwise a name taken meanwhile
      // becomes KeyExists.
      if (CancelRequested()) return KeyOutcome::Cancelled;
      return key.NameTaken() ? KeyOutcome::KeyExists : KeyOutcome::KeyIncomplete;
    case CommitResult::PlacedNotFlushed:
      return KeyOutcome::PlacedNotFlushed;
    case CommitResult::Placed:
      break;
  }
  return KeyOutcome::Complete;
}

std::optional<KeyFingerprint> FingerprintOfKeyAt(std::u16string_view path) {
  PadFile key;
  if (!key.OpenForReading(path)) return std::nullopt;
  const std::int64_t length = key.Size();
  if (length < 0) return std::nullopt;
  constexpr std::int64_t End = 32;
  // For a key of 20 bytes both windows cover the same 20 bytes, so first and last are equal.
  const std::int64_t count = std::min(length, End);
  std::byte bytes[End];
  KeyFingerprint fingerprint;
  const auto hash = [&](std::int64_t offset, std::array<std::byte, 32>& into) {
    // A short read, such as from a file that shrank after Size, fails the whole fingerprint.
    const bool read = key.ReadAt(offset, bytes, static_cast<std::size_t>(count)) == count;
    if (read) {
      crypto_generichash(reinterpret_cast<unsigned char*>(into.data()), into.size(),
                         reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned long long>(count), nullptr,
                         0);
    }
    // Wiped after each hash, read or not, so no key bytes stay on the stack.
    WipeMemory(bytes, sizeof bytes);
    return read;
  };
  // The last window starts at length minus count: a 100-byte key is hashed at offsets 0 and 68.
  if (!hash(0, fingerprint.first) || !hash(length - count, fingerprint.last)) return std::nullopt;
  return fingerprint;
}

}  // namespace kelvaris
