#include <windows.h>

#include "cli/Cli.h"

namespace kelvaris {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The screen buffer's width, not the window's: the console wraps there.
std::size_t TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) return 0;
  return static_cast<std::size_t>(info.dwSize.X);
}

// The console knows no quoting of the shell's: a name without control or format characters is
// shown as it is.
std::u16string_view PlainNameCharacters() { return u" !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"; }

}  // namespace kelvaris
