#include <unistd.h>

#include "cli/Cli.h"

namespace kelvaris {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kelvaris
