// Path texts are UTF-16 in the core; POSIX file names and the command line are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kelvaris {

// Unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

}  // namespace kelvaris
