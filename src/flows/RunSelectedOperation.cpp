#include "flows/RunSelectedOperation.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "flows/Messages.h"
#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "pad/PadTransform.h"
#include "pad/Seal.h"
#include "pad/SystemPath.h"
#include "services/DialogServices.h"

namespace kelvaris {
namespace {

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
void Acknowledge(MessageId acknowledgement, std::u16string_view path, bool& flag) {
  if (ShowMessageBox(MessageOf(acknowledgement, path)) != MessageAnswer::None) flag = true;
}

struct Direction {
  std::u16string_view verb;
  MessageId question;
  MessageId completion;
  std::u16string (*targetFor)(std::u16string_view);
  EmptyResult emptyResult;  // encryption leaves no empty target behind
  SealRole seal;
  // The selection that the direction's source step fills in.
  std::u16string RunState::*sourcePath;
  bool RunState::*sourceConfirmed;
};

constexpr Direction Encryption{.verb = u"verschlüsseln",
                               .question = MessageId::EncryptionQuestion,
                               .completion = MessageId::EncryptionDone,
                               .targetFor = &EncryptionTargetFor,
                               .emptyResult = EmptyResult::Remove,
                               .seal = SealRole::Write,
                               .sourcePath = &RunState::SourcePath,
                               .sourceConfirmed = &RunState::SourceConfirmed};
constexpr Direction Decryption{.verb = u"entschlüsseln",
                               .question = MessageId::DecryptionQuestion,
                               .completion = MessageId::DecryptionDone,
                               .targetFor = &DecryptionTargetFor,
                               .emptyResult = EmptyResult::Keep,
                               .seal = SealRole::Check,
                               .sourcePath = &RunState::EncryptedSourcePath,
                               .sourceConfirmed = &RunState::EncryptedSourceConfirmed};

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

// The completion, and what the seal adds to it after an empty line.
Message Completion(const Direction& direction, const SealReport& seal) {
  const Message completion = MessageOf(direction.completion);
  if (seal.written) return WithNote(completion, MessageId::SealPassOn, seal.name);
  if (seal.checked) return WithNote(completion, MessageId::SealChecked);
  return completion;
}

// True unless the user ended it in a way that ends any files handed after it too: the key
// dialog cancelled, the question not answered "Ja", the run cancelled. A source step that
// returns false ends the sequence before the key dialog.
bool RunSequence(RunState& state, const Direction& direction, const std::function<bool()>& selectSource,
                 KeysUsed* keysUsed) {
  if (!selectSource()) return true;
  SelectKeyFile(state);
  if (!state.KeyConfirmed) return false;
  if (!(state.*direction.sourceConfirmed)) return true;

  // Copies: the boxes below run the user interface, and the state may be cleared meanwhile.
  const std::u16string sourcePath = state.*direction.sourcePath;
  const std::u16string keyPath = state.KeyPath;
  const bool encrypts = direction.seal == SealRole::Write;
  std::optional<FileIdentity> key;
  if (keysUsed && encrypts) {
    key = IdentityOfFileAt(keyPath);
    if (IsAmong(*keysUsed, key)) {
      ShowMessageBox(MessageOf(MessageId::KeyUsedInBatch));
      ClearAllSelections(state);
      return true;
    }
  }

  const MessageAnswer answer = ShowMessageBox(MessageOf(direction.question));
  bool goOn = false;
  if (answer == MessageAnswer::Yes) {
    const std::u16string target = direction.targetFor(sourcePath);
    const SealRole sealRole = encrypts ? SealRole::Write : state.DecryptionSealRole;
    // The work may run on another thread: it gets its own copies of the paths, and whatever
    // it throws (memory running out) ends the run as a failure, its temporary file removed.
    const auto seal = std::make_shared<SealReport>();
    const PadOutcome outcome = ShowPadOutcome(
        RunWithProgress(ProgressCaption(direction.verb, sourcePath),
                        [source = sourcePath, target, key = keyPath, emptyResult = direction.emptyResult, sealRole,
                         seal](const PadProgressSink& progress) {
                          try {
                            return TransformFiles(source, target, key, progress, emptyResult, sealRole, seal.get());
                          } catch (...) {
                            return PadOutcome::TargetIncomplete;
                          }
                        }));
    if (outcome == PadOutcome::Complete) ShowMessageBox(Completion(direction, *seal));
    // The key is spent once a result of it is in place.
    const bool placed = outcome == PadOutcome::Complete || outcome == PadOutcome::PlacedNotFlushed ||
                        outcome == PadOutcome::SealNotWritten;
    if (keysUsed && key && placed) keysUsed->push_back(*key);
    goOn = outcome != PadOutcome::Cancelled;
  } else if (answer == MessageAnswer::No) {
    ShowAbortNotice();
  }
  ClearAllSelections(state);
  return goOn;
}

// The type checks and the acknowledgement of SourcePath; false when a check refused it.
bool AcknowledgeEncryptionSource(RunState& state) {
  for (const auto& [suffix, refusal] : {std::pair{KeyFileSuffix, MessageId::KeyFileRefused},
                                        std::pair{EncryptedFileSuffix, MessageId::EncryptedFileRefused}}) {
    if (EndsWith(state.SourcePath, suffix)) {
      ShowMessageBox(MessageOf(refusal));
      ClearSourceSelection(state);
      return false;
    }
  }
  Acknowledge(MessageId::EncryptionSourceChosen, state.SourcePath, state.SourceConfirmed);
  return true;
}

}  // namespace

void ResetRunState(RunState& state) { state = RunState{}; }

void ClearSourceSelection(RunState& state) {
  state.SourceConfirmed = false;
  state.SourcePath.clear();
  state.EncryptedSourceConfirmed = false;
  state.EncryptedSourcePath.clear();
}

void ClearAllSelections(RunState& state) {
  ClearSourceSelection(state);
  state.KeyPath.clear();
  state.KeyConfirmed = false;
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

void SelectSourceForEncryption(RunState& state) {
  ClearSourceSelection(state);
  state.SourcePath = ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*");
  if (state.SourcePath.empty()) return;
  if (!EncryptedNamesFit(state.SourcePath)) {
    ShowMessageBox(MessageOf(MessageId::PathTooLong));
    ClearSourceSelection(state);
    return;
  }
  AcknowledgeEncryptionSource(state);
}

void SelectSourceForDecryption(RunState& state) {
  ClearSourceSelection(state);
  state.EncryptedSourcePath =
      ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Entschlüsseln ...", u"Alle Dateien (*.kelvaris)|*.kelvaris");
  if (state.EncryptedSourcePath.empty()) return;
  Acknowledge(MessageId::DecryptionSourceChosen, state.EncryptedSourcePath, state.EncryptedSourceConfirmed);
}

void SelectKeyFile(RunState& state) {
  state.KeyConfirmed = false;
  state.KeyPath.clear();
  state.KeyPath =
      ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey");
  if (state.KeyPath.empty()) return;
  Acknowledge(MessageId::KeyChosen, state.KeyPath, state.KeyConfirmed);
}

void ShowAbortNotice() { ShowMessageBox(MessageOf(MessageId::Aborted)); }

void RunSelectedOperation(RunState& state) {
  if (state.OperationMode == Operation::Encrypt) {
    RunSequence(
        state, Encryption, [&state] { return SelectSourceForEncryption(state), true; }, nullptr);
  } else {
    RunSequence(
        state, Decryption, [&state] { return SelectSourceForDecryption(state), true; }, nullptr);
  }
}

bool RunSelectedOperationOn(RunState& state, std::u16string_view path, KeysUsed* keysUsed) {
  if (path.empty()) return true;
  const bool encrypts = state.OperationMode == Operation::Encrypt;
  // Before any box: a run that could not create all its names writes none of them.
  if (path.size() > MaxPathCharacters || (encrypts && !EncryptedNamesFit(path))) {
    ShowMessageBox(MessageOf(MessageId::PathTooLong));
    return true;
  }
  // Nothing is asked about a file that cannot be read: no acknowledgement, no key, no question.
  if (PadFile source; !source.OpenForReading(path)) {
    ShowPadOutcome(PadOutcome::SourceNotOpened);
    return true;
  }
  if (encrypts) {
    return RunSequence(
        state, Encryption,
        [&state, path] {
          ClearSourceSelection(state);
          state.SourcePath = path;
          return AcknowledgeEncryptionSource(state);
        },
        keysUsed);
  }
  return RunSequence(
      state, Decryption,
      [&state, path] {
        ClearSourceSelection(state);
        state.EncryptedSourcePath = path;
        Acknowledge(MessageId::DecryptionSourceChosen, state.EncryptedSourcePath, state.EncryptedSourceConfirmed);
        return true;
      },
      keysUsed);
}

}  // namespace kelvaris
