#include "pad/PadTransform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pad/PadFile.h"
#include "pad/WorkingBuffer.h"

namespace kelvaris {

std::atomic<bool> PadCancelRequested{false};

namespace {

bool CancelRequested() { return PadCancelRequested.load(std::memory_order_relaxed); }

// Moves every block through the XOR. Fails as soon as a read falls short or a
// write fails, so a file that shrank meanwhile is never padded.
PadOutcome TransformBlocks(PadFile& source, PadFile& key, TargetFile& target, std::int64_t length,
                           std::byte* dataBuffer, std::byte* padBuffer, std::size_t blockSize,
                           const PadProgressSink& progress) {
  for (std::int64_t offset = 0; offset < length;) {
    if (CancelRequested()) return PadOutcome::Cancelled;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(blockSize)));
    const auto wanted = static_cast<std::int64_t>(count);
    if (source.Read(dataBuffer, count) != wanted || key.Read(padBuffer, count) != wanted) {
      return PadOutcome::TargetIncomplete;
    }
    XorInto(dataBuffer, padBuffer, count);
    if (!target.Write(dataBuffer, count)) return PadOutcome::TargetIncomplete;
    offset += wanted;
    if (progress) progress(offset, length);
  }
  return CancelRequested() ? PadOutcome::Cancelled : PadOutcome::Complete;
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
                          const PadProgressSink& progress, EmptyResult emptyResult) {
  if (CancelRequested()) return PadOutcome::Cancelled;
  PadFile source;
  if (!source.OpenForReading(sourcePath)) return PadOutcome::SourceNotOpened;
  PadFile key;
  if (!key.OpenForReading(keyPath) || key.IsSameFile(source)) return PadOutcome::KeyNotUsable;

  const std::int64_t sourceLength = source.Size();
  const std::int64_t keyLength = key.Size();
  if (sourceLength < 0 || keyLength < sourceLength) return PadOutcome::KeyNotUsable;

  const auto blockSize =
      static_cast<std::size_t>(std::min<std::int64_t>(sourceLength, static_cast<std::int64_t>(PadBlockSize)));
  const WorkingBuffer dataBuffer(blockSize);
  const WorkingBuffer padBuffer(dataBuffer.Get() ? blockSize : 0);
  if (sourceLength > 0 && !padBuffer.Get()) return PadOutcome::OutOfMemory;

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

  const PadOutcome moved =
      TransformBlocks(source, key, target, sourceLength, dataBuffer.Get(), padBuffer.Get(), blockSize, progress);
  if (moved != PadOutcome::Complete) {
    target.Discard();
    return moved;
  }
  switch (target.Commit(&CancelRequested)) {
    case CommitResult::NotPlaced:
      return CancelRequested() ? PadOutcome::Cancelled : PadOutcome::TargetIncomplete;
    case CommitResult::PlacedNotFlushed:
      return PadOutcome::PlacedNotFlushed;
    case CommitResult::Placed:
      break;
  }
  // Only the file this run placed goes, never one that took its name since.
  if (sourceLength == 0 && emptyResult == EmptyResult::Remove) target.RemovePlaced();
  return PadOutcome::Complete;
}

}  // namespace kelvaris
