/*
 * Routes output through the console, resets the end event before registering the console handler,
 * and converts the UTF-16 arguments. It then runs the command, flushes, and lets a waiting close
 * or shutdown handler return.
 */
#include <windows.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/win32/ConsoleEvents.h"
#include "cli/win32/ConsoleOutput.h"

int wmain(int argc, wchar_t** argv) {
  kelvaris::WriteStandardStreamsThroughTheConsole();
  kelvaris::ConsoleRunStarted();
  SetConsoleCtrlHandler(&kelvaris::OnConsoleEvent, TRUE);
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument(argv[i]);
    arguments.emplace_back(argument.begin(), argument.end());
  }
  const int status = kelvaris::RunCli(arguments);
  kelvaris::FlushStandardStreams();
  kelvaris::ConsoleRunEnded();
  return status;
}
