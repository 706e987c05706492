#include <limits>

#include "cli/Cli.h"

namespace kelvaris {

// No file dialog stands behind the commands here: the file system's own limits hold.
std::size_t LongestCommandPath() { return std::numeric_limits<std::size_t>::max(); }

}  // namespace kelvaris
