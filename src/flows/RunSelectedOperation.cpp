#include "flows/RunSelectedOperation.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "pad/PadTransform.h"
#include "pad/Seal.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"

namespace kelvaris {

int OperationMode = EncryptMode;
std::u16string SourcePath;
std::u16string SourceConfirmed;
std::u16string EncryptedSourcePath;
std::u16string EncryptedSourceConfirmed;
std::u16string KeyPath;
std::u16string KeyConfirmed;
SealRole DecryptionSealRole = SealRole::Check;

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
  EmptyResult emptyResult;  // encryption leaves no empty target behind
  SealRole seal;
};

constexpr Direction Encryption{u"verschlüsseln",     u"Jetzt verschlüsseln?", EncryptionDoneText,
                               &EncryptionTargetFor, EmptyResult::Remove,     SealRole::Write};
constexpr Direction Decryption{u"entschlüsseln",     u"Jetzt entschlüsseln?", DecryptionDoneText,
                               &DecryptionTargetFor, EmptyResult::Keep,       SealRole::Check};

// The encrypted file and its seal both fit where the system limits a path; the temporary
// file's name gives way to the limit by itself. A decryption's result is shorter than its source.
bool EncryptedNamesFit(std::u16string_view sourcePath) {
  return sourcePath.size() + EncryptedFileSuffix.size() + SealFileSuffix.size() <= LongestCreatedPath();
}

std::optional<FileIdentity> IdentityOfFileAt(std::u16string_view path) {
  PadFile file;
  FileIdentity identity;
  if (!file.OpenForReading(path) || !file.Identity(identity)) return std::nullopt;
  return identity;
}

bool IsAmong(const KeysUsed& keys, const std::optional<FileIdentity>& key) {
  return key && std::find(keys.begin(), keys.end(), *key) != keys.end();
}

// The completion text, and what the seal adds to it after an empty line.
std::u16string CompletionText(const Direction& direction, const SealReport& seal) {
  std::u16string text(direction.completion);
  if (seal.written) text += u"\n\n" + SealPassOnText(seal.name);
  if (seal.checked) text += u"\n\n" + std::u16string(SealCheckedText);
  return text;
}

// True unless the user ended it in a way that ends any files handed after it too: the key
// dialog cancelled, the question not answered "Ja", the run cancelled. A source step that
// returns false ends the sequence before the key dialog.
bool RunSequence(const Direction& direction, const std::function<bool()>& selectSource,
                 const std::u16string& sourcePath, const std::u16string& sourceConfirmed, KeysUsed* keysUsed) {
  if (!selectSource()) return true;
  SelectKeyFile();
  if (KeyConfirmed.empty()) return false;
  if (sourceConfirmed.empty()) return true;

  const bool encrypts = direction.seal == SealRole::Write;
  std::optional<FileIdentity> key;
  if (keysUsed && encrypts) {
    key = IdentityOfFileAt(KeyPath);
    if (IsAmong(*keysUsed, key)) {
      ShowMessageBox(InformationTitle, KeyUsedInBatchText, MessageStyleWarning);
      ClearAllSelections();
      return true;
    }
  }

  const int answer = ShowMessageBox(InformationTitle, direction.question, MessageStyleYesNoQuestion);
  bool goOn = false;
  if (answer == MessageResultYes) {
    const std::u16string target = direction.targetFor(sourcePath);
    const SealRole sealRole = encrypts ? SealRole::Write : DecryptionSealRole;
    // The work may run on another thread: it gets its own copies of the paths, and whatever
    // it throws (memory running out) ends the run as a failure, its temporary file removed.
    const auto seal = std::make_shared<SealReport>();
    const PadOutcome outcome = ShowPadOutcome(
        RunWithProgress(ProgressCaption(direction.verb, sourcePath),
                        [source = sourcePath, target, key = KeyPath, emptyResult = direction.emptyResult, sealRole,
                         seal](const PadProgressSink& progress) {
                          try {
                            return TransformFiles(source, target, key, progress, emptyResult, sealRole, seal.get());
                          } catch (...) {
                            return PadOutcome::TargetIncomplete;
                          }
                        }));
    if (outcome == PadOutcome::Complete) {
      ShowMessageBox(InformationTitle, CompletionText(direction, *seal), MessageStyleInformation);
    }
    // The key is spent once a result of it is in place.
    const bool placed = outcome == PadOutcome::Complete || outcome == PadOutcome::PlacedNotFlushed ||
                        outcome == PadOutcome::SealNotWritten;
    if (keysUsed && key && placed) keysUsed->push_back(*key);
    goOn = outcome != PadOutcome::Cancelled;
  } else if (answer == MessageResultNo) {
    ShowAbortNotice();
  }
  ClearAllSelections();
  return goOn;
}

// The type checks and the acknowledgement of SourcePath; false when a check refused it.
bool AcknowledgeEncryptionSource() {
  if (EndsWith(SourcePath, KeyFileSuffix)) {
    ShowMessageBox(InformationTitle, u"...falscher Dateityp (.kelkey)  //  Schlüsseldatei nicht erlaubt!  -  ABBRUCH!",
                   MessageStyleWarning);
    ClearSourceSelection();
    return false;
  }
  if (EndsWith(SourcePath, EncryptedFileSuffix)) {
    ShowMessageBox(InformationTitle,
                   u"...falscher Dateityp (.kelvaris)  //  verschlüsselte Datei nicht erlaubt  -  ABBRUCH!",
                   MessageStyleWarning);
    ClearSourceSelection();
    return false;
  }
  Acknowledge(u"Information (verschlüsseln)", FileChosenText, SourcePath, SourceConfirmed);
  return true;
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

std::u16string SealPassOnText(std::u16string_view sealName) {
  return u"Zur Datei gehört ihr Siegel " + std::u16string(sealName) + u". Geben Sie beide Dateien zusammen weiter.";
}

bool EndsWithEncryptedSuffixInAnyCase(std::u16string_view path) {
  const std::u16string_view suffix = EncryptedFileSuffix;
  if (path.size() < suffix.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return std::ranges::equal(path.substr(path.size() - suffix.size()), suffix, {}, lower, lower);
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
  if (!EncryptedNamesFit(SourcePath)) {
    ShowMessageBox(InformationTitle, PathTooLongText, MessageStyleWarning);
    ClearSourceSelection();
    return;
  }
  AcknowledgeEncryptionSource();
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
    RunSequence(
        Encryption, [] { return SelectSourceForEncryption(), true; }, SourcePath, SourceConfirmed, nullptr);
  } else if (OperationMode == DecryptMode) {
    RunSequence(
        Decryption, [] { return SelectSourceForDecryption(), true; }, EncryptedSourcePath, EncryptedSourceConfirmed,
        nullptr);
  }
}

bool RunSelectedOperationOn(std::u16string_view path, KeysUsed* keysUsed) {
  if (path.empty()) return true;
  // Before any box: a run that could not create all its names writes none of them.
  if (path.size() > MaxPathCharacters || (OperationMode == EncryptMode && !EncryptedNamesFit(path))) {
    ShowMessageBox(InformationTitle, PathTooLongText, MessageStyleWarning);
    return true;
  }
  // Nothing is asked about a file that cannot be read: no acknowledgement, no key, no question.
  if (PadFile source; !source.OpenForReading(path)) {
    ShowPadOutcome(PadOutcome::SourceNotOpened);
    return true;
  }
  if (OperationMode == EncryptMode) {
    return RunSequence(
        Encryption,
        [path] {
          ClearSourceSelection();
          SourcePath = path;
          return AcknowledgeEncryptionSource();
        },
        SourcePath, SourceConfirmed, keysUsed);
  }
  if (OperationMode == DecryptMode) {
    return RunSequence(
        Decryption,
        [path] {
          ClearSourceSelection();
          EncryptedSourcePath = path;
          Acknowledge(u"Information (entschlüsseln)", FileChosenText, EncryptedSourcePath, EncryptedSourceConfirmed);
          return true;
        },
        EncryptedSourcePath, EncryptedSourceConfirmed, keysUsed);
  }
  return true;
}

}  // namespace kelvaris
