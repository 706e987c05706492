#include "flows/RunSelectedOperation.h"

#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "pad/PadTransform.h"
#include "services/DialogServices.h"

namespace kelvaris {

int OperationMode = EncryptMode;
std::u16string SourcePath;
std::u16string SourceConfirmed;
std::u16string EncryptedSourcePath;
std::u16string EncryptedSourceConfirmed;
std::u16string KeyPath;
std::u16string KeyConfirmed;

namespace {

constexpr std::u16string_view InformationTitle = u"Information";
constexpr std::u16string_view FileChosenText = u"Sie haben die folgende Datei ausgewählt:\n";

// A path shorter than the suffix is compared whole and so never matches.
bool EndsWith(std::u16string_view path, std::u16string_view suffix) {
  return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
}

std::u16string Joined(std::u16string_view head, std::u16string_view tail) {
  std::u16string text(head);
  text += tail;
  return text;
}

// Shows the acknowledgement of `path` and sets `flag` unless the box failed.
void Acknowledge(std::u16string_view title, std::u16string_view intro, std::u16string_view path, std::u16string& flag) {
  if (ShowMessageBox(title, Joined(intro, path), MessageStyleInformation) != MessageResultNone) {
    flag = ConfirmedMarker;
  }
}

struct Direction {
  std::u16string_view verb;
  std::u16string_view question;
  std::u16string_view completion;
  std::u16string (*targetFor)(std::u16string_view);
  bool removeEmptyTarget;
  SealRole seal;
};

constexpr Direction Encryption{
    u"verschlüsseln", u"Jetzt verschlüsseln?", EncryptionDoneText, &EncryptionTargetFor, true, SealRole::Write};
constexpr Direction Decryption{
    u"entschlüsseln", u"Jetzt entschlüsseln?", DecryptionDoneText, &DecryptionTargetFor, false, SealRole::Check};

void RunSequence(const Direction& direction, void (*selectSource)(), const std::u16string& sourcePath,
                 const std::u16string& sourceConfirmed) {
  selectSource();
  SelectKeyFile();
  if (KeyConfirmed.empty() || sourceConfirmed.empty()) return;

  const int answer = ShowMessageBox(InformationTitle, direction.question, MessageStyleYesNoQuestion);
  if (answer == MessageResultYes) {
    const std::u16string target = direction.targetFor(sourcePath);
    // The work may run on another thread: it gets its own copies of the paths, and whatever
    // it throws (memory running out) ends the run as a failure, its temporary file removed.
    const PadOutcome outcome = ShowPadOutcome(RunWithProgress(
        ProgressCaption(direction.verb, sourcePath),
        [source = sourcePath, target, key = KeyPath, seal = direction.seal](const PadProgressSink& progress) {
          try {
            return TransformFiles(source, target, key, progress, seal);
          } catch (...) {
            return PadOutcome::TargetIncomplete;
          }
        }));
    // An empty source gives an empty target, which encryption does not leave behind.
    if (direction.removeEmptyTarget && QueryFileSize(target) == 0) RemoveFile(target);
    if (outcome == PadOutcome::Complete) {
      ShowMessageBox(InformationTitle, direction.completion, MessageStyleInformation);
    }
  } else if (answer == MessageResultNo) {
    ShowAbortNotice();
  }
  ClearAllSelections();
}

}  // namespace

void ResetRunState() {
  OperationMode = EncryptMode;
  ClearAllSelections();
}

void ClearSourceSelection() {
  SourceConfirmed.clear();
  SourcePath.clear();
  EncryptedSourceConfirmed.clear();
  EncryptedSourcePath.clear();
}

void ClearAllSelections() {
  ClearSourceSelection();
  KeyPath.clear();
  KeyConfirmed.clear();
}

std::u16string EncryptionTargetFor(std::u16string_view sourcePath) { return Joined(sourcePath, EncryptedFileSuffix); }

std::u16string DecryptionTargetFor(std::u16string_view encryptedSourcePath) {
  const std::size_t cut = EncryptedFileSuffix.size();
  if (encryptedSourcePath.size() <= cut) return {};
  return std::u16string(encryptedSourcePath.substr(0, encryptedSourcePath.size() - cut));
}

void SelectSourceForEncryption() {
  ClearSourceSelection();
  SourcePath = ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*");
  if (SourcePath.empty()) return;
  if (EndsWith(SourcePath, KeyFileSuffix)) {
    ShowMessageBox(InformationTitle, u"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!",
                   MessageStyleWarning);
    ClearSourceSelection();
    return;
  }
  if (EndsWith(SourcePath, EncryptedFileSuffix)) {
    ShowMessageBox(InformationTitle,
                   u"...falscher Dateityp (.kelvaris)  //  verschlüsselte Datei nicht erlaubt  -  ABBRUCH!",
                   MessageStyleWarning);
    ClearSourceSelection();
    return;
  }
  Acknowledge(u"Information (verschlüsseln)", FileChosenText, SourcePath, SourceConfirmed);
}

void SelectSourceForDecryption() {
  ClearSourceSelection();
  EncryptedSourcePath =
      ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Entschlüsseln ...", u"Alle Dateien (*.kelvaris)|*.kelvaris");
  if (EncryptedSourcePath.empty()) return;
  Acknowledge(u"Information (entschlüsseln)", FileChosenText, EncryptedSourcePath, EncryptedSourceConfirmed);
}

void SelectKeyFile() {
  KeyConfirmed.clear();
  KeyPath.clear();
  KeyPath = ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey");
  if (KeyPath.empty()) return;
  Acknowledge(u"Information (privater Schlüssel)", u"Sie haben den folgenden Schlüssel ausgewählt:\n", KeyPath,
              KeyConfirmed);
}

void ShowAbortNotice() { ShowMessageBox(InformationTitle, u"ABBRUCH!", MessageStyleWarning); }

void RunSelectedOperation() {
  if (OperationMode == EncryptMode) {
    RunSequence(Encryption, &SelectSourceForEncryption, SourcePath, SourceConfirmed);
  } else if (OperationMode == DecryptMode) {
    RunSequence(Decryption, &SelectSourceForDecryption, EncryptedSourcePath, EncryptedSourceConfirmed);
  }
}

}  // namespace kelvaris
