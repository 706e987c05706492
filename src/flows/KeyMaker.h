// The key maker of the window programs: a key for each file, made as
// `kelvaris-cli key KEY --for FILE` makes it, without a terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flows/HandedFiles.h"

namespace kelvaris {

class DialogServices;

inline constexpr std::u16string_view KeyMakerFileTitle = u"Für welche Datei soll ein Schlüssel erzeugt werden?";
inline constexpr std::u16string_view KeyMakerSaveTitle = u"Schlüssel speichern unter ...";

// For each of `files` (one chosen in a file dialog when none is given), a save dialog
// proposes NAME.kelkey beside it, and a key of the file's length plus 32 bytes (the pad,
// then the seal's one-time key) is made there, with progress and cancel, never over an
// existing file. A cancelled dialog or run ends the rest; a name that stands for no file is
// refused as one that cannot be opened.
void RunKeyMaker(DialogServices& dialogs, const std::vector<HandedFile>& files);

}  // namespace kelvaris
