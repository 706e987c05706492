#include "pad/SystemPath.h"

#include <limits>

namespace kelvaris {

// The kernel resolves each path as it is opened; a text form would only lose "..".
std::u16string SystemPath(std::u16string_view path) { return std::u16string(path); }

std::size_t LongestCreatedPath() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace kelvaris
