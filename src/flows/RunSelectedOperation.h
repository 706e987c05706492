// The dialogue behind the run button: choose and acknowledge a source and a
// key, refuse wrong encryption sources, ask once more, transform, report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pad/KeyFile.h"
#include "pad/PadTransform.h"

namespace kelvaris {

class DialogServices;

enum class Operation { Encrypt, Decrypt };

inline constexpr std::u16string_view EncryptedFileSuffix = u".kelvaris";
inline constexpr std::u16string_view KeyFileSuffix = u"kelkey";

// Whether the name ends in .kelvaris, ASCII letters of either case alike, as Windows compares names.
bool EndsWithEncryptedSuffixInAnyCase(std::u16string_view path);

// The keys that encrypted a file of one batch of handed files: one key, one file, told apart by
// content, so that a copy counts as the same key.
using KeysUsed = std::vector<KeyFingerprint>;

// The dialogue's state. Each front-end owns one: its option buttons set OperationMode, and the
// sequences below fill in and clear the selections. A flag is set once its path was acknowledged.
struct RunState {
  Operation OperationMode = Operation::Encrypt;
  std::u16string SourcePath;
  bool SourceConfirmed = false;
  std::u16string EncryptedSourcePath;
  bool EncryptedSourceConfirmed = false;
  std::u16string KeyPath;
  bool KeyConfirmed = false;
  // How a decryption treats the seal: a seal that is there must fit. Without one the windows ask
  // before they decrypt unchecked; the CLI refuses, unless told not to check.
  SealRole DecryptionSealRole = SealRole::Check;
  // What an encryption of an empty source does: the windows remove the empty result (and so an
  // old one); the CLI touches nothing.
  EmptyResult EncryptionEmptyResult = EmptyResult::Remove;
};

// Brings `state` back to the program's start state.
void ResetRunState(RunState& state);

void RunSelectedOperation(RunState& state, DialogServices& dialogs);

// How the run of one handed file ended.
struct HandedRun {
  bool goOn = true;    // false: the user ended it in a way that ends the files after it too
  bool done = false;   // its result is in place
  std::u16string why;  // else what kept it from being done, in a word or two
};

// OperationMode's sequence with a handed `path` in the source dialog's place; a source that
// the encryption type check or the decryption target's name refuses ends it before the key
// dialog, and a path the dialog could not hand back (empty, too long) ends it unseen. A
// refusal names the file. It does not go on (goOn false) when the user ended it in a way that
// ends any further handed files as well: the key dialog cancelled, the question not answered
// "Ja", the run cancelled. With `keysUsed`, an encryption refuses a key among them and adds
// the key it used.
HandedRun RunSelectedOperationOn(RunState& state, DialogServices& dialogs, std::u16string_view path,
                                 KeysUsed* keysUsed = nullptr);

// A handed name that stands for no file (HandedFiles.h): refused as a file that cannot be
// opened, named.
HandedRun RefuseHandedNonFile(DialogServices& dialogs, std::u16string_view path);

void SelectSourceForEncryption(RunState& state, DialogServices& dialogs);
void SelectSourceForDecryption(RunState& state, DialogServices& dialogs);
void SelectKeyFile(RunState& state, DialogServices& dialogs);
void ClearSourceSelection(RunState& state);
void ClearAllSelections(RunState& state);

// "ABBRUCH!", after a "Nein" or a cancelled run; it changes no state.
void ShowAbortNotice(DialogServices& dialogs);

// A decryption never writes a key, an encrypted file or a seal: names ending in .kelkey,
// .kelvaris or .siegel, in any case.
bool IsRefusedDecryptionTarget(std::u16string_view targetPath);

// Whether a new file at `path` can be made: its path and its temporary file's fit where the
// system limits a path, and its name fits its folder. False after the refusal that says which.
bool NewFileFits(DialogServices& dialogs, std::u16string_view path);

// The target naming rules of the two directions.
std::u16string EncryptionTargetFor(std::u16string_view sourcePath);
std::u16string DecryptionTargetFor(std::u16string_view encryptedSourcePath);

}  // namespace kelvaris
