// Every message the programs show, from one table of texts, and the message as the value
// that the flows hand to a front-end: a window shows its text as it stands, the terminal
// prints it by what it tells of the run and the file it concerns.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvaris {

// How a message is shown; each front-end maps it to its own boxes.
enum class MessageKind {
  Plain,        // OK, no icon
  Question,     // Yes and No
  Caution,      // Yes and No, No the default: going on is a risk
  Warning,      // OK, warning icon
  Information,  // OK, information icon
  Error,        // OK, error icon
};

// The file of the run that a message concerns.
enum class Concerns { Nothing, Source, Key, Target, SourceAndKey };

// What a message tells of the run it belongs to.
enum class MessageOutcome {
  Step,       // a step of the dialogue: an acknowledgement, the question
  Success,    // the result is complete and in place
  Placed,     // the run failed, though its result is in place
  Failure,    // refused or failed
  Cancelled,  // the user cancelled the run
};

// The rows of the table, in its order.
enum class MessageId {
  // The outcomes of the pad's work.
  SourceNotOpened,
  KeyTooShort,
  OutOfMemory,
  TargetNotCreated,
  TargetIncomplete,
  Aborted,
  PlacedNotFlushed,
  SealNotWritten,
  SealMismatch,
  SealMissing,
  SealOutdated,
  StaleSealKept,
  OriginNotCarried,
  DiskFull,
  TargetSwapped,
  // The outcomes of a new key.
  KeyDone,
  KeyExists,
  KeyFolderRefused,
  KeyIncomplete,
  RandomUnavailable,
  KeyPlacedNotFlushed,
  // The dialogue behind the run button.
  EncryptionSourceChosen,
  DecryptionSourceChosen,
  KeyChosen,
  EncryptionQuestion,
  DecryptionQuestion,
  KeyFileRefused,
  EncryptedFileRefused,
  PathTooLong,
  NameTooLong,
  TargetNameRefused,
  KeyFromInternet,
  NoSealQuestion,
  KeyUsedInBatch,
  EncryptionDone,
  DecryptionDone,
  // What a completion adds after an empty line.
  SendSealed,
  SendUnsealed,
  SealChecked,
  SealNotChecked,
  // A refusal among handed files names its file; the batch ends with its account.
  HandedFile,
  BatchAccount,
  // The key maker of the window programs.
  OneKeyOneFile,
  EmptyFile,
  // The terminal's own refusals and notes.
  NotEncryptedName,
  NoNameBeforeSuffix,
  EmptySource,
  UncheckedHint,
  // The Win32 program without its window.
  WindowMissing,
};

// A box with the buttons Yes and No.
constexpr bool IsQuestion(MessageKind kind) { return kind == MessageKind::Question || kind == MessageKind::Caution; }

// The text of `id` as shown, `filling` in the places of "%1" and `second` in those of "%2".
std::u16string TextOf(MessageId id, std::u16string_view filling = {}, std::u16string_view second = {});

struct Message {
  MessageId id;
  MessageKind kind;
  Concerns concerns;
  MessageOutcome outcome;
  std::u16string title;
  std::u16string text;            // exactly as a window shows it
  std::optional<MessageId> note;  // added to the text after an empty line
};

Message MessageOf(MessageId id, std::u16string_view filling = {}, std::u16string_view second = {});

// `message` with the text of `note` added after an empty line.
Message WithNote(Message message, MessageId note, std::u16string_view filling = {}, std::u16string_view second = {});

}  // namespace kelvaris
