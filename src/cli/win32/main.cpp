#include <windows.h>

#include <string>
#include <vector>

#include "cli/Cli.h"

int wmain(int argc, wchar_t** argv) {
  // Texts go out as UTF-8, to a console as well as to a pipe or file.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  return kelvaris::RunCli(arguments);
}
