// The dialogue behind the run button: choose and acknowledge a source and a
// key, refuse wrong encryption sources, ask once more, transform, report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pad/PadFile.h"
#include "pad/PadTransform.h"

namespace kelvaris {

inline constexpr int EncryptMode = 1;
inline constexpr int DecryptMode = 2;

inline constexpr std::u16string_view EncryptedFileSuffix = u".kelvaris";
inline constexpr std::u16string_view KeyFileSuffix = u"kelkey";
inline constexpr std::u16string_view ConfirmedMarker = u"ok";

// Whether the name ends in .kelvaris, ASCII letters of either case alike, as Windows compares names.
bool EndsWithEncryptedSuffixInAnyCase(std::u16string_view path);

// Shown only when the target holds the complete result.
inline constexpr std::u16string_view EncryptionDoneText = u"\n... verschlüsseln fertig.";
inline constexpr std::u16string_view DecryptionDoneText = u"\n... entschlüsseln fertig.";
// After an empty line: the seal of a decrypted file fitted.
inline constexpr std::u16string_view SealCheckedText =
    u"Siegel geprüft: Schlüssel und Datei gehören zusammen, die Datei ist unverändert.";
inline constexpr std::u16string_view KeyUsedInBatchText =
    u"Dieser Schlüssel wurde eben schon für eine andere Datei verwendet. Ein Schlüssel darf nur eine Datei "
    u"verschlüsseln.";

// After an empty line: a sealed encryption has two files to pass on.
std::u16string SealPassOnText(std::u16string_view sealName);

// How a decryption treats the seal: a seal that is there must fit; the CLI also
// refuses a missing one where the key has room for it, unless told not to check.
extern SealRole DecryptionSealRole;

// The keys that encrypted a file of one batch of handed files: one key, one file.
using KeysUsed = std::vector<FileIdentity>;

// Written by the front-end's event loop, read by RunSelectedOperation.
extern int OperationMode;

// The selections of the current run; a flag is set (not empty) once its path was acknowledged.
extern std::u16string SourcePath;
extern std::u16string SourceConfirmed;
extern std::u16string EncryptedSourcePath;
extern std::u16string EncryptedSourceConfirmed;
extern std::u16string KeyPath;
extern std::u16string KeyConfirmed;

// Brings OperationMode and all selections back to the program's start state.
void ResetRunState();

void RunSelectedOperation();

// OperationMode's sequence with a handed `path` in the source dialog's place; a source that
// the encryption type check refuses ends it before the key dialog, and a path the dialog
// could not hand back (empty, too long) ends it unseen. False when the user ended it in a
// way that ends any further handed files as well: the key dialog cancelled, the question
// not answered "Ja", the run cancelled. With `keysUsed`, an encryption refuses a key among
// them and adds the key it used.
bool RunSelectedOperationOn(std::u16string_view path, KeysUsed* keysUsed = nullptr);

void SelectSourceForEncryption();
void SelectSourceForDecryption();
void SelectKeyFile();
void ShowAbortNotice();
void ClearSourceSelection();
void ClearAllSelections();

// The target naming rules of the two directions.
std::u16string EncryptionTargetFor(std::u16string_view sourcePath);
std::u16string DecryptionTargetFor(std::u16string_view encryptedSourcePath);

}  // namespace kelvaris
