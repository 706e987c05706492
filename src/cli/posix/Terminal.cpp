/*
 * Tells whether standard error is a terminal through isatty, and its width through the TIOCGWINSZ
 * ioctl.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Cli.h"

namespace kelvaris {

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t TerminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::u16string_view PlainNameCharacters() { return u"._-+,/:@%"; }

}  // namespace kelvaris
