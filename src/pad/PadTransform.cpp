#include "pad/PadTransform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "pad/PadFile.h"
#include "pad/Seal.h"
#include "pad/WorkingBuffer.h"

namespace kelvaris {

std::atomic<bool> PadCancelRequested{false};

namespace {

bool CancelRequested() { return PadCancelRequested.load(std::memory_order_relaxed); }

// Blocks in turn while the seal reads them on the other thread: enough that
// neither thread often waits for the other, few enough to stay small.
constexpr std::size_t SealedDataBuffers = 8;

// Moves every block through the XOR. Fails as soon as a read falls short or a
// write fails, so a file that shrank meanwhile is never padded. With a seal,
// the encrypted bytes go to it block by block: the result when it seals, the
// source when it checks. The seal reads a block while the next ones are made,
// so the blocks take turns in the data buffers (one without a seal).
PadOutcome TransformBlocks(PadFile& source, PadFile& key, TargetFile& target, std::int64_t length,
                           std::byte* const* dataBuffers, std::size_t dataBufferCount, std::byte* padBuffer,
                           std::size_t blockSize, SealBesideTransform* seal, bool sealOfSource,
                           const PadProgressSink& progress) {
  for (std::int64_t offset = 0, block = 0; offset < length; ++block) {
    if (CancelRequested()) return PadOutcome::Cancelled;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(blockSize)));
    const auto wanted = static_cast<std::int64_t>(count);
    std::byte* dataBuffer = dataBuffers[static_cast<std::size_t>(block) % dataBufferCount];
    if (source.Read(dataBuffer, count) != wanted) return PadOutcome::TargetIncomplete;
    if (seal && sealOfSource) seal->Add(dataBuffer, count);
    if (key.Read(padBuffer, count) != wanted) return PadOutcome::TargetIncomplete;
    std::byte* result = dataBuffer;
    if (seal && sealOfSource) {
      // The source block stays as read for the seal; the result goes to the pad's buffer.
      XorInto(padBuffer, dataBuffer, count);
      result = padBuffer;
    } else {
      XorInto(dataBuffer, padBuffer, count);
      if (seal) seal->Add(dataBuffer, count);
    }
    if (!target.Write(result, count)) return PadOutcome::TargetIncomplete;
    offset += wanted;
    if (progress) progress(offset, length);
  }
  return CancelRequested() ? PadOutcome::Cancelled : PadOutcome::Complete;
}

// Anything at the seal's name that cannot be read as a seal fails the check.
bool ReadSealAt(std::u16string_view sealPath, SealTag& tag) {
  PadFile seal;
  std::byte bytes[SealFileSize + 1];
  if (!seal.OpenForReading(sealPath)) return false;
  const std::int64_t count = seal.Read(bytes, sizeof bytes);
  return count >= 0 && ReadSealFile(bytes, static_cast<std::size_t>(count), tag);
}

// Only a file that reads as a seal is removed: never the key this run holds
// (which cannot be opened meanwhile), nor anything else that has that name.
bool RemoveStaleSeal(std::u16string_view sealPath) {
  if (SizeOfFileAt(sealPath) == -1) return true;
  SealTag stale{};
  if (!ReadSealAt(sealPath, stale)) return false;
  return RemoveStaleFile(sealPath);
}

// Follows the encrypted file once it is in place, whatever is asked meanwhile:
// a stop now would leave it without its seal, or with a stale one that accuses it.
bool PlaceSeal(std::u16string_view sealPath, const std::optional<SealTag>& tag) {
  if (!tag) return RemoveStaleSeal(sealPath);
  const SealFileBytes bytes = SealFileFor(*tag);
  TargetFile seal;
  if (seal.Open(sealPath) && seal.Write(bytes.data(), bytes.size()) && seal.Commit() != CommitResult::NotPlaced) {
    return true;
  }
  RemoveStaleSeal(sealPath);
  return false;
}

}  // namespace

void XorInto(std::byte* dataBuffer, const std::byte* padBuffer, std::size_t length) {
  std::size_t i = 0;
  // Whole words first; memcpy keeps it free of alignment and aliasing traps
  // and compiles to plain (vector) loads and stores.
  for (; i + 8 <= length; i += 8) {
    std::uint64_t data;
    std::uint64_t pad;
    std::memcpy(&data, dataBuffer + i, 8);
    std::memcpy(&pad, padBuffer + i, 8);
    data ^= pad;
    std::memcpy(dataBuffer + i, &data, 8);
  }
  for (; i < length; ++i) dataBuffer[i] ^= padBuffer[i];
}

PadOutcome TransformFiles(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath,
                          const PadProgressSink& progress, EmptyResult emptyResult, SealRole sealRole) {
  if (CancelRequested()) return PadOutcome::Cancelled;
  PadFile source;
  if (!source.OpenForReading(sourcePath)) return PadOutcome::SourceNotOpened;
  PadFile key;
  if (!key.OpenForReading(keyPath) || key.IsSameFile(source)) return PadOutcome::KeyNotUsable;

  const std::int64_t sourceLength = source.Size();
  const std::int64_t keyLength = key.Size();
  if (sourceLength < 0 || keyLength < 0) return PadOutcome::KeyNotUsable;

  // The seal's key lies right after the pad: a key with no room for it seals nothing.
  const bool roomForSeal = keyLength - sourceLength >= static_cast<std::int64_t>(SealKeySize);
  const std::u16string sealPath = SealPathFor(sealRole == SealRole::Check ? sourcePath : targetPath);
  const bool checking = sealRole == SealRole::Check && SizeOfFileAt(sealPath) != -1;
  SealTag expected{};
  if (checking && (!roomForSeal || !ReadSealAt(sealPath, expected))) return PadOutcome::SealMismatch;
  if (keyLength < sourceLength) return PadOutcome::KeyNotUsable;
  const bool sealing = sealRole == SealRole::Write && sourceLength > 0 && roomForSeal;

  const auto blockSize =
      static_cast<std::size_t>(std::min<std::int64_t>(sourceLength, static_cast<std::int64_t>(PadBlockSize)));
  const WorkingBuffer dataBuffer(blockSize);
  const WorkingBuffer padBuffer(dataBuffer.Get() ? blockSize : 0);
  const std::size_t dataBufferCount = sealing || checking ? SealedDataBuffers : 1;
  const WorkingBuffer moreDataBuffers(padBuffer.Get() ? blockSize * (dataBufferCount - 1) : 0);
  if (sourceLength > 0 && !padBuffer.Get()) return PadOutcome::OutOfMemory;
  if (sourceLength > 0 && dataBufferCount > 1 && !moreDataBuffers.Get()) return PadOutcome::OutOfMemory;
  std::byte* dataBuffers[SealedDataBuffers] = {dataBuffer.Get()};
  for (std::size_t i = 1; i < dataBufferCount; ++i) dataBuffers[i] = moreDataBuffers.Get() + (i - 1) * blockSize;

  std::optional<SealBesideTransform> seal;
  if (sealing || checking) {
    std::byte sealKey[SealKeySize];
    const bool read = key.ReadAt(sourceLength, sealKey, SealKeySize) == static_cast<std::int64_t>(SealKeySize);
    // Block k + count goes into block k's buffer: by then the seal has read block k.
    if (read) seal.emplace(sealKey, dataBufferCount - 1);
    WipeSealKey(sealKey);
    if (!read) return PadOutcome::TargetIncomplete;
  }

  // The key is already held, so a target that names it is refused and the key stays intact.
  TargetFile target;
  if (!target.Open(targetPath, &source)) return PadOutcome::TargetNotCreated;
  target.TakeOriginFrom(source);
  // An empty result is not left behind; through a link the file it names stays as it was.
  if (sourceLength == 0 && emptyResult == EmptyResult::Remove && target.ThroughLink()) {
    target.Discard();
    return PadOutcome::Complete;
  }
  // A progress display that appears before the first block then shows the total, not "0 of 0".
  if (progress) progress(0, sourceLength);

  const PadOutcome moved = TransformBlocks(source, key, target, sourceLength, dataBuffers, dataBufferCount,
                                           padBuffer.Get(), blockSize, seal ? &*seal : nullptr, checking, progress);
  if (moved != PadOutcome::Complete) {
    target.Discard();
    return moved;
  }
  std::optional<SealTag> tag;
  if (seal) tag = seal->Finish(static_cast<std::uint64_t>(sourceLength));
  if (checking && !SameTag(*tag, expected)) {
    target.Discard();
    return PadOutcome::SealMismatch;
  }
  const CommitResult committed = target.Commit(&CancelRequested);
  if (committed == CommitResult::NotPlaced) {
    return CancelRequested() ? PadOutcome::Cancelled : PadOutcome::TargetIncomplete;
  }
  // Only the file this run placed goes, never one that took its name since.
  if (sourceLength == 0 && emptyResult == EmptyResult::Remove) target.RemovePlaced();
  if (sealRole == SealRole::Write && !PlaceSeal(sealPath, tag)) return PadOutcome::SealNotWritten;
  return committed == CommitResult::Placed ? PadOutcome::Complete : PadOutcome::PlacedNotFlushed;
}

}  // namespace kelvaris
