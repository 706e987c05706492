#pragma once

#include <string>
#include <string_view>

namespace kelvaris {

// A path as the system reads it, before any suffix is checked or any name derived from
// it: on Windows full, and with the long names of short ones ("BERI~QEQ.KEL"); a file that
// does not exist yet gets its folder's long form. Elsewhere the path as given.
std::u16string SystemPath(std::u16string_view path);

}  // namespace kelvaris
