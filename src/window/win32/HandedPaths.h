// Paths as Windows reads them, before any suffix is checked or any name derived.
#pragma once

#include <string>
#include <string_view>

namespace kelvaris {

// The long form of a full path: "BERI~QEQ.KEL" becomes the name the file has. A file
// that does not exist yet gets the long form of its folder.
std::u16string LongPath(std::u16string_view fullPath);

// A file handed to the program (command line, drop): full and long, and a shortcut
// (.lnk) stands for the file it points to, as in the file dialog.
std::u16string HandedPath(std::u16string_view name);

}  // namespace kelvaris
