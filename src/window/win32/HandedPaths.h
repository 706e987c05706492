// Paths as Windows reads them, before any suffix is checked or any name derived.
#pragma once

#include <string_view>

#include "flows/HandedFiles.h"

namespace kelvaris {

// A file handed to the program (command line, drop), as the system reads it; a shortcut
// (.lnk) stands for the file it points to, as in the file dialog, and one that points to no
// file path (a shell item, nothing) is no file.
HandedFile HandedPath(std::u16string_view name);

}  // namespace kelvaris
