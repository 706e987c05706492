#include "pad/PadTransform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "pad/PadFile.h"
#include "pad/WorkingBuffer.h"
#include "services/DialogServices.h"

namespace kelvaris {

std::atomic<bool> PadCancelRequested{false};

namespace {

constexpr std::u16string_view MessageTitle = u"Information";

}  // namespace

PadOutcome ShowPadOutcome(PadOutcome outcome) {
  switch (outcome) {
    case PadOutcome::SourceNotOpened:
      ShowMessageBox(MessageTitle, u"Die Quelldatei kann nicht geöffnet werden.", MessageStyleWarning);
      break;
    case PadOutcome::KeyNotUsable:
      ShowMessageBox(MessageTitle, u"Die Schlüsseldatei ist zu kurz.", MessageStyleOk);
      break;
    case PadOutcome::OutOfMemory:
      ShowMessageBox(MessageTitle, u"Nicht genügend Arbeitsspeicher.", MessageStyleWarning);
      break;
    case PadOutcome::TargetNotCreated:
      ShowMessageBox(MessageTitle, u"Die Zieldatei kann nicht angelegt werden.", MessageStyleWarning);
      break;
    case PadOutcome::TargetIncomplete:
      ShowMessageBox(MessageTitle, u"Die Zieldatei konnte nicht vollständig geschrieben werden.", MessageStyleWarning);
      break;
    case PadOutcome::Cancelled:
      ShowMessageBox(MessageTitle, u"ABBRUCH!", MessageStyleWarning);
      break;
    case PadOutcome::Complete:
      break;
  }
  return outcome;
}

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

PadOutcome PadTransform(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath) {
  return ShowPadOutcome(TransformFiles(sourcePath, targetPath, keyPath));
}

PadOutcome TransformFiles(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath,
                          const PadProgressSink& progress) {
  ForgetPlacedFile();
  if (CancelRequested()) return PadOutcome::Cancelled;
  PadFile source;
  if (!source.OpenForReading(sourcePath)) return PadOutcome::SourceNotOpened;
  PadFile key;
  if (!key.OpenForReading(keyPath)) return PadOutcome::KeyNotUsable;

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
  if (!target.Open(targetPath)) return PadOutcome::TargetNotCreated;

  const PadOutcome moved =
      TransformBlocks(source, key, target, sourceLength, dataBuffer.Get(), padBuffer.Get(), blockSize, progress);
  if (moved != PadOutcome::Complete) {
    target.Discard();
    return moved;
  }
  if (!target.Commit()) return PadOutcome::TargetIncomplete;
  return PadOutcome::Complete;
}

}  // namespace kelvaris
