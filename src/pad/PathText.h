// Path texts are UTF-16 in the core; POSIX file names and the command line are UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kelvaris {

// A file name need not be UTF-8: each byte that does not decode becomes a lone
// surrogate U+DC80..U+DCFF and converts back to the same byte, so every name
// round-trips. Other unpaired surrogates become U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// For showing a path: an undecodable byte appears as U+FFFD.
std::string ToDisplayUtf8(std::u16string_view text);

}  // namespace kelvaris
