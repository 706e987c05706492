#include <windows.h>

#include "cli/Cli.h"

namespace kelvaris {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

}  // namespace kelvaris
