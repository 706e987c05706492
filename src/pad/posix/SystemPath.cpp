#include "pad/SystemPath.h"

#include <unistd.h>
#include <climits>
#include <limits>

#include "pad/PathText.h"

namespace kelvaris {

// The kernel resolves each path as it is opened; a text form would only lose "..".
std::u16string SystemPath(std::u16string_view path) { return std::u16string(path); }

std::size_t LongestCreatedPath() { return std::numeric_limits<std::size_t>::max(); }

std::u16string_view NameOf(std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u'/');
  return slash == std::u16string_view::npos ? path : path.substr(slash + 1);
}

NameLength NameLengthIn(std::u16string_view path, std::u16string_view name) {
  const std::size_t slash = path.find_last_of(u'/');
  const std::string folder = slash == std::u16string_view::npos ? "."
                             : slash == 0                       ? "/"
                                                                : ToUtf8(path.substr(0, slash));
  // A folder that cannot be asked (not there, no access) gets the common limit.
  const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return {ToUtf8(name).size(), longest > 0 ? static_cast<std::size_t>(longest) : std::size_t{NAME_MAX}, u"Bytes"};
}

}  // namespace kelvaris
