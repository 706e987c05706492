#include "cli/Cli.h"
#include "services/DialogServices.h"

namespace kelvaris {

// The commands take the paths the window program's dialogs would hand back.
std::size_t LongestCommandPath() { return MaxPathCharacters; }

}  // namespace kelvaris
