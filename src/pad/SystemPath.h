#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaris {

// A path as the system reads it, before any suffix is checked or any name derived from
// it: on Windows full, and with the long names of short ones ("BERI~QEQ.KEL"); a file that
// does not exist yet gets its folder's long form; dots and blanks at the end of the last part,
// which Windows would drop, are kept, so that such a name is refused. Elsewhere the path as given.
std::u16string SystemPath(std::u16string_view path);

// The longest path, in UTF-16 characters, under which the program can create a file:
// 259 on Windows; elsewhere the file system sets its own limits.
std::size_t LongestCreatedPath();

}  // namespace kelvaris
