#include <windows.h>

#include <csignal>
#include <string>
#include <vector>

#include "cli/Cli.h"

namespace {

// Ctrl+C and Ctrl+Break stop the run as SIGINT and SIGBREAK would; the
// handler runs on a thread of its own, and the transform cleans up.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT) {
    kelvaris::RequestStop(SIGINT);
    return TRUE;
  }
  if (event == CTRL_BREAK_EVENT) {
    kelvaris::RequestStop(SIGBREAK);
    return TRUE;
  }
  return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // Texts go out as UTF-8, to a console as well as to a pipe or file.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  return kelvaris::RunCli(arguments);
}
