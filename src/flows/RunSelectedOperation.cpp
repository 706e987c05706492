#include "flows/RunSelectedOperation.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "flows/Messages.h"
#include "flows/OutcomeMessages.h"
#include "flows/ProgressText.h"
#include "pad/PadFile.h"
#include "pad/PadTransform.h"
#include "pad/Seal.h"
#include "pad/SystemPath.h"
#include "pad/TemporaryName.h"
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

bool EndsWithInAnyCase(std::u16string_view path, std::u16string_view suffix) {
  if (path.size() < suffix.size()) return false;
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return std::ranges::equal(path.substr(path.size() - suffix.size()), suffix, {}, lower, lower);
}

std::u16string Number(std::size_t number) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + number % 10));
    number /= 10;
  } while (number > 0);
  return digits;
}

// Shows the acknowledgement of `path` and sets `flag` unless the box failed.
void Acknowledge(DialogServices& dialogs, MessageId acknowledgement, std::u16string_view path, bool& flag) {
  if (dialogs.ShowMessageBox(MessageOf(acknowledgement, path)) != MessageAnswer::None) flag = true;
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

// Every path a run creates fits where the system limits a path: an encryption's result and seal,
// and in either direction the temporary file, whose name keeps at least its fixed part beside the
// source. A decryption's result is shorter than its source.
bool CreatedPathsFit(std::u16string_view sourcePath, bool encrypts) {
  const std::size_t folder = sourcePath.size() - NameOf(sourcePath).size();
  const std::size_t temporary = folder + TemporaryNameFor(u"", 0, 0).size();
  const std::size_t result = encrypts ? sourcePath.size() + EncryptedFileSuffix.size() + SealFileSuffix.size() : 0;
  return std::max(temporary, result) <= LongestCreatedPath();
}

// Every name a run creates beside `target` must fit its folder: the result's, the temporary
// file's and, when it seals, the seal's. False after the refusal that names the first too long.
bool CreatedNamesFit(DialogServices& dialogs, std::u16string_view target, bool sealed) {
  const std::u16string name(NameOf(target));
  std::vector<std::u16string> names = {name, TemporaryNameFor(name, 0, TemporaryBaseLength)};
  if (sealed) names.push_back(Joined(name, SealFileSuffix));
  for (const std::u16string& created : names) {
    const NameLength length = NameLengthIn(target, created);
    if (!length.Fits()) {
      dialogs.ShowMessageBox(MessageOf(MessageId::NameTooLong, created + u" (" + Number(length.length) + u" " +
                                                                   std::u16string(length.unit) + u", höchstens " +
                                                                   Number(length.longest) + u")"));
      return false;
    }
  }
  return true;
}

// A decryption's target, before any box about its source: false after the refusal.
bool DecryptionTargetAllowed(DialogServices& dialogs, std::u16string_view sourcePath) {
  const std::u16string target = DecryptionTargetFor(sourcePath);
  if (!IsRefusedDecryptionTarget(target)) return true;
  dialogs.ShowMessageBox(MessageOf(MessageId::TargetNameRefused, NameOf(target)));
  return false;
}

// An encryption seals when the source has bytes and the key room for the seal's key beyond them.
bool WillSeal(std::u16string_view sourcePath, std::u16string_view keyPath) {
  PadFile source;
  PadFile key;
  if (!source.OpenForReading(sourcePath) || !key.OpenForReading(keyPath)) return false;
  return source.Size() > 0 && key.Size() - source.Size() >= static_cast<std::int64_t>(SealKeySize);
}

// A key whose mark says it was downloaded is used only when the user says so; Yes for any other.
MessageAnswer AskAboutKeyOrigin(DialogServices& dialogs, std::u16string_view keyPath) {
  PadFile key;
  std::u16string address;
  if (!key.OpenForReading(keyPath) || !key.DownloadedFrom(address)) return MessageAnswer::Yes;
  key.Close();
  if (address.empty()) address = u"Adresse unbekannt";
  return dialogs.ShowMessageBox(MessageOf(MessageId::KeyFromInternet, address));
}

bool IsAmong(const KeysUsed& keys, const std::optional<KeyFingerprint>& key) {
  return key && std::ranges::any_of(keys, [&key](const KeyFingerprint& used) { return used.SharesAnEndWith(*key); });
}

// The completion, and after an empty line what it means: what an encryption's sender sends
// and what never with it, whether a decryption's seal was checked.
Message Completion(const Direction& direction, const SealReport& seal, bool uncheckedAllowed,
                   std::u16string_view sourcePath, std::u16string_view target, std::u16string_view keyPath) {
  const Message completion = MessageOf(direction.completion);
  if (seal.written) return WithNote(completion, MessageId::SendSealed, NameOf(sourcePath), NameOf(keyPath));
  // An empty source leaves nothing to send.
  if (direction.seal == SealRole::Write && SizeOfFileAt(target) > 0) {
    return WithNote(completion, MessageId::SendUnsealed, NameOf(sourcePath), NameOf(keyPath));
  }
  if (seal.checked) return WithNote(completion, MessageId::SealChecked);
  if (uncheckedAllowed) return WithNote(completion, MessageId::SealNotChecked);
  return completion;
}

// What kept a handed file from being done, for the batch's account: its refusal or failure.
std::u16string_view WhyNot(MessageId message) {
  switch (message) {
    case MessageId::PathTooLong:
      return u"Pfad zu lang";
    case MessageId::NameTooLong:
      return u"Name zu lang";
    case MessageId::SourceNotOpened:
      return u"nicht lesbar";
    case MessageId::TargetNameRefused:
      return u"Zielname nicht erlaubt";
    case MessageId::KeyFileRefused:
      return u"Schlüsseldatei";
    case MessageId::EncryptedFileRefused:
      return u"schon verschlüsselt";
    case MessageId::KeyUsedInBatch:
      return u"Schlüssel schon verwendet";
    case MessageId::KeyTooShort:
      return u"Schlüssel zu kurz";
    case MessageId::SealMismatch:
      return u"Siegel passt nicht";
    case MessageId::SealOutdated:
      return u"Siegel veraltet";
    case MessageId::StaleSealKept:
      return u"altes Siegel";
    case MessageId::DiskFull:
      return u"Datenträger voll";
    case MessageId::Aborted:
      return u"abgebrochen";
    default:
      return u"nicht geschrieben";
  }
}

// A refusal of a handed file, which names it.
void ShowHandedRefusal(DialogServices& dialogs, MessageId refusal, std::u16string_view path, HandedRun* handed) {
  Message message = MessageOf(refusal);
  if (handed) {
    message = WithNote(message, MessageId::HandedFile, path);
    handed->why = WhyNot(refusal);
  }
  dialogs.ShowMessageBox(message);
}

// "Nein" to a question of the run: nothing is written, and the run ends as after the last question.
bool EndedByNo(RunState& state, DialogServices& dialogs, MessageAnswer answer) {
  if (answer == MessageAnswer::No) ShowAbortNotice(dialogs);
  ClearAllSelections(state);
  return false;
}

// True unless the user ended it in a way that ends any files handed after it too: the key
// dialog cancelled, the question not answered "Ja", the run cancelled. A source step that
// returns false ends the sequence before the key dialog.
bool RunSequence(RunState& state, DialogServices& dialogs, const Direction& direction,
                 const std::function<bool()>& selectSource, KeysUsed* keysUsed, HandedRun* handed = nullptr) {
  const auto skipped = [handed](std::u16string_view why) {
    if (handed && handed->why.empty()) handed->why = why;
  };
  if (!selectSource()) return true;
  SelectKeyFile(state, dialogs);
  if (!state.KeyConfirmed) return skipped(u"kein Schlüssel gewählt"), false;
  if (!(state.*direction.sourceConfirmed)) return true;

  // Copies: the boxes below run the user interface, and the state may be cleared meanwhile.
  const std::u16string sourcePath = state.*direction.sourcePath;
  const std::u16string keyPath = state.KeyPath;
  const bool encrypts = direction.seal == SealRole::Write;
  const std::u16string target = direction.targetFor(sourcePath);
  if (const MessageAnswer answer = AskAboutKeyOrigin(dialogs, keyPath); answer != MessageAnswer::Yes) {
    skipped(WhyNot(MessageId::Aborted));
    return EndedByNo(state, dialogs, answer);
  }
  // The seal's name counts only where a seal will be made.
  if (encrypts && WillSeal(sourcePath, keyPath) && !CreatedNamesFit(dialogs, target, true)) {
    skipped(WhyNot(MessageId::NameTooLong));
    ClearAllSelections(state);
    return true;
  }
  std::optional<KeyFingerprint> key;
  if (keysUsed && encrypts) {
    key = FingerprintOfKeyAt(keyPath);
    if (IsAmong(*keysUsed, key)) {
      ShowHandedRefusal(dialogs, MessageId::KeyUsedInBatch, sourcePath, handed);
      ClearAllSelections(state);
      return true;
    }
  }

  MessageAnswer answer = dialogs.ShowMessageBox(MessageOf(direction.question));
  const SealRole sealRole = encrypts ? SealRole::Write : state.DecryptionSealRole;
  // Without a seal the windows decrypt unchecked only when the user says so.
  const bool uncheckedAllowed =
      sealRole == SealRole::Check && answer == MessageAnswer::Yes && SealLiesBeside(sourcePath) == false;
  if (uncheckedAllowed) answer = dialogs.ShowMessageBox(MessageOf(MessageId::NoSealQuestion));
  bool goOn = false;
  if (answer == MessageAnswer::Yes) {
    // The work may run on another thread: it gets its own copies of the paths, and whatever
    // it throws (memory running out) ends the run as a failure, its temporary file removed.
    const auto seal = std::make_shared<SealReport>();
    const PadOutcome outcome = ShowPadOutcome(
        dialogs, dialogs.RunWithProgress(ProgressCaption(direction.verb, sourcePath),
                                         [source = sourcePath, target, key = keyPath,
                                          emptyResult = encrypts ? state.EncryptionEmptyResult : direction.emptyResult,
                                          sealRole, seal](const PadProgressSink& progress) {
                                           try {
                                             return TransformFiles(source, target, key, progress, emptyResult, sealRole,
                                                                   seal.get());
                                           } catch (...) {
                                             return PadOutcome::TargetIncomplete;
                                           }
                                         }));
    if (outcome == PadOutcome::Complete) {
      dialogs.ShowMessageBox(Completion(direction, *seal, uncheckedAllowed, sourcePath, target, keyPath));
    }
    // The key is spent once a result of it is in place.
    const bool placed = outcome == PadOutcome::Complete || outcome == PadOutcome::PlacedNotFlushed ||
                        outcome == PadOutcome::SealNotWritten;
    if (keysUsed && key && placed) keysUsed->push_back(*key);
    if (handed) handed->done = placed;
    if (!placed) skipped(WhyNot(MessageForOutcome(outcome).value_or(MessageId::TargetIncomplete)));
    goOn = outcome != PadOutcome::Cancelled;
  } else {
    skipped(WhyNot(MessageId::Aborted));
    if (answer == MessageAnswer::No) ShowAbortNotice(dialogs);
  }
  ClearAllSelections(state);
  return goOn;
}

// The type checks and the acknowledgement of SourcePath; false when a check refused it. A
// handed file's refusal names it.
bool AcknowledgeEncryptionSource(RunState& state, DialogServices& dialogs, HandedRun* handed = nullptr) {
  for (const auto& [suffix, refusal] : {std::pair{KeyFileSuffix, MessageId::KeyFileRefused},
                                        std::pair{EncryptedFileSuffix, MessageId::EncryptedFileRefused}}) {
    if (EndsWith(state.SourcePath, suffix)) {
      ShowHandedRefusal(dialogs, refusal, state.SourcePath, handed);
      ClearSourceSelection(state);
      return false;
    }
  }
  Acknowledge(dialogs, MessageId::EncryptionSourceChosen, state.SourcePath, state.SourceConfirmed);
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

bool NewFileFits(DialogServices& dialogs, std::u16string_view path) {
  const std::size_t folder = path.size() - NameOf(path).size();
  if (std::max(path.size(), folder + TemporaryNameFor(u"", 0, 0).size()) > LongestCreatedPath()) {
    dialogs.ShowMessageBox(MessageOf(MessageId::PathTooLong));
    return false;
  }
  return CreatedNamesFit(dialogs, path, false);
}

bool EndsWithEncryptedSuffixInAnyCase(std::u16string_view path) { return EndsWithInAnyCase(path, EncryptedFileSuffix); }

bool IsRefusedDecryptionTarget(std::u16string_view targetPath) {
  return EndsWithInAnyCase(targetPath, u".kelkey") || EndsWithInAnyCase(targetPath, EncryptedFileSuffix) ||
         EndsWithInAnyCase(targetPath, SealFileSuffix);
}

std::u16string EncryptionTargetFor(std::u16string_view sourcePath) { return Joined(sourcePath, EncryptedFileSuffix); }

std::u16string DecryptionTargetFor(std::u16string_view encryptedSourcePath) {
  const std::size_t cut = EncryptedFileSuffix.size();
  if (encryptedSourcePath.size() <= cut) return {};
  return std::u16string(encryptedSourcePath.substr(0, encryptedSourcePath.size() - cut));
}

void SelectSourceForEncryption(RunState& state, DialogServices& dialogs) {
  ClearSourceSelection(state);
  state.SourcePath =
      dialogs.ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...", u"All files (*.*)|*.*");
  if (state.SourcePath.empty()) return;
  if (!CreatedPathsFit(state.SourcePath, true)) {
    dialogs.ShowMessageBox(MessageOf(MessageId::PathTooLong));
    ClearSourceSelection(state);
    return;
  }
  // A source whose own name cannot exist is the transform's to refuse, as any file it cannot open.
  const bool sourceNameFits = NameLengthIn(state.SourcePath, NameOf(state.SourcePath)).Fits();
  if (sourceNameFits && !CreatedNamesFit(dialogs, EncryptionTargetFor(state.SourcePath), false)) {
    ClearSourceSelection(state);
    return;
  }
  AcknowledgeEncryptionSource(state, dialogs);
}

void SelectSourceForDecryption(RunState& state, DialogServices& dialogs) {
  ClearSourceSelection(state);
  state.EncryptedSourcePath = dialogs.ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Entschlüsseln ...",
                                                         u"Alle Dateien (*.kelvaris)|*.kelvaris");
  if (state.EncryptedSourcePath.empty()) return;
  if (!CreatedPathsFit(state.EncryptedSourcePath, false)) {
    dialogs.ShowMessageBox(MessageOf(MessageId::PathTooLong));
    ClearSourceSelection(state);
    return;
  }
  if (!DecryptionTargetAllowed(dialogs, state.EncryptedSourcePath)) {
    ClearSourceSelection(state);
    return;
  }
  Acknowledge(dialogs, MessageId::DecryptionSourceChosen, state.EncryptedSourcePath, state.EncryptedSourceConfirmed);
}

void SelectKeyFile(RunState& state, DialogServices& dialogs) {
  state.KeyConfirmed = false;
  state.KeyPath.clear();
  state.KeyPath =
      dialogs.ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...", u"Alle Dateien (*.kelkey)|*.kelkey");
  if (state.KeyPath.empty()) return;
  Acknowledge(dialogs, MessageId::KeyChosen, state.KeyPath, state.KeyConfirmed);
}

void ShowAbortNotice(DialogServices& dialogs) { dialogs.ShowMessageBox(MessageOf(MessageId::Aborted)); }

void RunSelectedOperation(RunState& state, DialogServices& dialogs) {
  if (state.OperationMode == Operation::Encrypt) {
    RunSequence(
        state, dialogs, Encryption, [&state, &dialogs] { return SelectSourceForEncryption(state, dialogs), true; },
        nullptr);
  } else {
    RunSequence(
        state, dialogs, Decryption, [&state, &dialogs] { return SelectSourceForDecryption(state, dialogs), true; },
        nullptr);
  }
}

HandedRun RefuseHandedNonFile(DialogServices& dialogs, std::u16string_view path) {
  HandedRun handed;
  ShowHandedRefusal(dialogs, MessageId::SourceNotOpened, path, &handed);
  return handed;
}

HandedRun RunSelectedOperationOn(RunState& state, DialogServices& dialogs, std::u16string_view path,
                                 KeysUsed* keysUsed) {
  HandedRun handed;
  if (path.empty()) return handed;
  const bool encrypts = state.OperationMode == Operation::Encrypt;
  // Before any box: a run that could not create all its names writes none of them.
  if (path.size() > MaxPathCharacters || !CreatedPathsFit(path, encrypts)) {
    ShowHandedRefusal(dialogs, MessageId::PathTooLong, path, &handed);
    return handed;
  }
  // Nothing is asked about a file that cannot be read: no acknowledgement, no key, no question.
  if (PadFile source; !source.OpenForReading(path)) {
    ShowHandedRefusal(dialogs, MessageId::SourceNotOpened, path, &handed);
    return handed;
  }
  if (encrypts ? !CreatedNamesFit(dialogs, EncryptionTargetFor(path), false)
               : !DecryptionTargetAllowed(dialogs, path)) {
    handed.why = WhyNot(encrypts ? MessageId::NameTooLong : MessageId::TargetNameRefused);
    return handed;
  }
  if (encrypts) {
    handed.goOn = RunSequence(
        state, dialogs, Encryption,
        [&state, &dialogs, &handed, path] {
          ClearSourceSelection(state);
          // Handed, a key is a key whatever the case of its ending, as Windows compares names.
          if (EndsWithInAnyCase(path, u".kelkey")) {
            ShowHandedRefusal(dialogs, MessageId::KeyFileRefused, path, &handed);
            return false;
          }
          state.SourcePath = path;
          return AcknowledgeEncryptionSource(state, dialogs, &handed);
        },
        keysUsed, &handed);
    return handed;
  }
  handed.goOn = RunSequence(
      state, dialogs, Decryption,
      [&state, &dialogs, path] {
        ClearSourceSelection(state);
        state.EncryptedSourcePath = path;
        Acknowledge(dialogs, MessageId::DecryptionSourceChosen, state.EncryptedSourcePath,
                    state.EncryptedSourceConfirmed);
        return true;
      },
      keysUsed, &handed);
  return handed;
}

}  // namespace kelvaris
