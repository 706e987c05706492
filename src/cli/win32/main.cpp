#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/win32/ConsoleEvents.h"

int wmain(int argc, wchar_t** argv) {
  // Texts go out as UTF-8, to a console as well as to a pipe or file.
  SetConsoleOutputCP(CP_UTF8);
  kelvaris::ConsoleRunStarted();
  SetConsoleCtrlHandler(&kelvaris::OnConsoleEvent, TRUE);
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  const int status = kelvaris::RunCli(arguments);
  std::cerr.flush();
  kelvaris::ConsoleRunEnded();
  return status;
}
