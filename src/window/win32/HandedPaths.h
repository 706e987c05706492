// Paths as Windows reads them, before any suffix is checked or any name derived.
#pragma once

#include <string>
#include <string_view>

namespace kelvaris {

// A file handed to the program (command line, drop), as the system reads it; a shortcut
// (.lnk) stands for the file it points to, as in the file dialog.
std::u16string HandedPath(std::u16string_view name);

}  // namespace kelvaris
