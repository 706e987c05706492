/*
 * Maps the outcomes of a pad transform and of key making onto rows of the message table, and shows
 * them through the dialog services. The Show functions display one box and return the outcome
 * unchanged, so a caller can report and branch on one value. PadTransform calls TransformFiles
 * with the three paths, then reports its outcome the same way.
 */
#include "flows/OutcomeMessages.h"

#include "services/DialogServices.h"

namespace kelvaris {

// Two outcomes show rows of another name: KeyNotUsable shows KeyTooShort, and SourceEmpty shows
// EmptySource.
std::optional<MessageId> MessageForOutcome(PadOutcome outcome) {
  switch (outcome) {
    case PadOutcome::SourceNotOpened:
      return MessageId::SourceNotOpened;
    case PadOutcome::KeyNotUsable:
      return MessageId::KeyTooShort;
    case PadOutcome::OutOfMemory:
      return MessageId::OutOfMemory;
    case PadOutcome::TargetNotCreated:
      return MessageId::TargetNotCreated;
    case PadOutcome::TargetIncomplete:
      return MessageId::TargetIncomplete;
    case PadOutcome::Cancelled:
      return MessageId::Aborted;
    case PadOutcome::PlacedNotFlushed:
      return MessageId::PlacedNotFlushed;
    case PadOutcome::SealNotWritten:
      return MessageId::SealNotWritten;
    case PadOutcome::SealMismatch:
      return MessageId::SealMismatch;
    case PadOutcome::SealMissing:
      return MessageId::SealMissing;
    case PadOutcome::SealOutdated:
      return MessageId::SealOutdated;
    case PadOutcome::StaleSealKept:
      return MessageId::StaleSealKept;
    case PadOutcome::OriginNotCarried:
      return MessageId::OriginNotCarried;
    case PadOutcome::DiskFull:
      return MessageId::DiskFull;
    case PadOutcome::TargetSwapped:
      return MessageId::TargetSwapped;
    case PadOutcome::SourceEmpty:
      return MessageId::EmptySource;
    case PadOutcome::Complete:
      break;
  }
  // Reached for Complete, whose box is left to the caller's own completion text, and for any value
  // outside the listed enumerators.
  return std::nullopt;
}

// Unlike a transform, a finished key has its own message, KeyDone.
MessageId MessageForOutcome(KeyOutcome outcome) {
  switch (outcome) {
    case KeyOutcome::Complete:
      return MessageId::KeyDone;
    case KeyOutcome::KeyExists:
      return MessageId::KeyExists;
    case KeyOutcome::FolderRefused:
      return MessageId::KeyFolderRefused;
    case KeyOutcome::KeyIncomplete:
      return MessageId::KeyIncomplete;
    case KeyOutcome::RandomUnavailable:
      return MessageId::RandomUnavailable;
    case KeyOutcome::OutOfMemory:
      return MessageId::OutOfMemory;
    case KeyOutcome::Cancelled:
      return MessageId::Aborted;
    case KeyOutcome::PlacedNotFlushed:
      return MessageId::KeyPlacedNotFlushed;
  }
  // A value outside the listed enumerators falls back to KeyIncomplete instead of leaving the
  // function without a result.
  return MessageId::KeyIncomplete;
}

PadOutcome ShowPadOutcome(DialogServices& dialogs, PadOutcome outcome) {
  // Complete yields no message, so no box is shown for it.
  if (const std::optional<MessageId> message = MessageForOutcome(outcome)) dialogs.ShowMessageBox(MessageOf(*message));
  return outcome;
}

PadOutcome PadTransform(DialogServices& dialogs, std::u16string_view sourcePath, std::u16string_view targetPath,
                        std::u16string_view keyPath) {
  return ShowPadOutcome(dialogs, TransformFiles(sourcePath, targetPath, keyPath));
}

KeyOutcome ShowKeyOutcome(DialogServices& dialogs, KeyOutcome outcome) {
  dialogs.ShowMessageBox(MessageOf(MessageForOutcome(outcome)));
  return outcome;
}

}  // namespace kelvaris
