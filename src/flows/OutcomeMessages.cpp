#include "flows/OutcomeMessages.h"

#include "services/DialogServices.h"

namespace kelvaris {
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
    case PadOutcome::PlacedNotFlushed:
      ShowMessageBox(MessageTitle, PlacedNotFlushedText, MessageStyleWarning);
      break;
    case PadOutcome::SealNotWritten:
      ShowMessageBox(MessageTitle, SealNotWrittenText, MessageStyleWarning);
      break;
    case PadOutcome::SealMismatch:
      ShowMessageBox(MessageTitle, SealMismatchText, MessageStyleWarning);
      break;
    case PadOutcome::SealMissing:
      ShowMessageBox(MessageTitle, SealMissingText, MessageStyleWarning);
      break;
    case PadOutcome::StaleSealKept:
      ShowMessageBox(MessageTitle, StaleSealKeptText, MessageStyleWarning);
      break;
    case PadOutcome::OriginNotCarried:
      ShowMessageBox(MessageTitle, OriginNotCarriedText, MessageStyleWarning);
      break;
    case PadOutcome::Complete:
      break;
  }
  return outcome;
}

PadOutcome PadTransform(std::u16string_view sourcePath, std::u16string_view targetPath, std::u16string_view keyPath) {
  return ShowPadOutcome(TransformFiles(sourcePath, targetPath, keyPath));
}

KeyOutcome ShowKeyOutcome(KeyOutcome outcome) {
  switch (outcome) {
    case KeyOutcome::Complete:
      ShowMessageBox(MessageTitle, KeyDoneText, MessageStyleInformation);
      break;
    case KeyOutcome::KeyExists:
      ShowMessageBox(MessageTitle, u"Die Schlüsseldatei existiert bereits.", MessageStyleWarning);
      break;
    case KeyOutcome::FolderRefused:
      ShowMessageBox(MessageTitle, KeyFolderRefusedText, MessageStyleWarning);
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
    case KeyOutcome::PlacedNotFlushed:
      ShowMessageBox(MessageTitle, KeyPlacedNotFlushedText, MessageStyleWarning);
      break;
  }
  return outcome;
}

}  // namespace kelvaris
