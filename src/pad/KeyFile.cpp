#include "pad/KeyFile.h"

#include <algorithm>

#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/SystemRandom.h"
#include "pad/WorkingBuffer.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

constexpr std::u16string_view MessageTitle = u"Information";

KeyOutcome Show(KeyOutcome outcome) {
  switch (outcome) {
    case KeyOutcome::Complete:
      ShowMessageBox(MessageTitle, u"Die Schlüsseldatei wurde angelegt.", MessageStyleInformation);
      break;
    case KeyOutcome::KeyExists:
      ShowMessageBox(MessageTitle, u"Die Schlüsseldatei existiert bereits.", MessageStyleWarning);
      break;
    case KeyOutcome::KeyIncomplete:
      ShowMessageBox(MessageTitle, u"Die Schlüsseldatei konnte nicht vollständig geschrieben werden.",
                     MessageStyleWarning);
      break;
    case KeyOutcome::RandomUnavailable:
      ShowMessageBox(MessageTitle, u"Der Zufallsgenerator des Systems ist nicht verfügbar.", MessageStyleWarning);
      break;
    case KeyOutcome::OutOfMemory:
      ShowMessageBox(MessageTitle, u"Nicht genügend Arbeitsspeicher.", MessageStyleWarning);
      break;
    case KeyOutcome::Cancelled:
      ShowMessageBox(MessageTitle, u"ABBRUCH!", MessageStyleWarning);
      break;
  }
  return outcome;
}

bool CancelRequested() { return PadCancelRequested.load(std::memory_order_relaxed); }

KeyOutcome WriteBlocks(TargetFile& key, std::int64_t length, std::byte* buffer, std::size_t blockSize,
                       const PadProgressSink& progress) {
  for (std::int64_t offset = 0; offset < length;) {
    if (CancelRequested()) return KeyOutcome::Cancelled;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(length - offset, static_cast<std::int64_t>(blockSize)));
    if (!FillWithSystemRandom(buffer, count)) {
      return CancelRequested() ? KeyOutcome::Cancelled : KeyOutcome::RandomUnavailable;
    }
    if (!key.Write(buffer, count)) return KeyOutcome::KeyIncomplete;
    offset += static_cast<std::int64_t>(count);
    if (progress) progress(offset, length);
  }
  return CancelRequested() ? KeyOutcome::Cancelled : KeyOutcome::Complete;
}

}  // namespace

KeyOutcome MakeKeyFile(std::u16string_view keyPath, std::int64_t length, const PadProgressSink& progress) {
  if (CancelRequested()) return Show(KeyOutcome::Cancelled);
  // One block at a time, as the transform does, so a key of any length takes little memory.
  const auto blockSize =
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 1, static_cast<std::int64_t>(PadBlockSize)));
  const WorkingBuffer buffer(blockSize);
  if (!buffer.Get()) return Show(KeyOutcome::OutOfMemory);

  TargetFile key;
  if (!key.OpenNew(keyPath)) return Show(key.NameTaken() ? KeyOutcome::KeyExists : KeyOutcome::KeyIncomplete);
  const KeyOutcome written = WriteBlocks(key, length, buffer.Get(), blockSize, progress);
  if (written != KeyOutcome::Complete) {
    key.Discard();
    return Show(written);
  }
  if (!key.Commit()) return Show(key.NameTaken() ? KeyOutcome::KeyExists : KeyOutcome::KeyIncomplete);
  return Show(KeyOutcome::Complete);
}

}  // namespace kelvaris
