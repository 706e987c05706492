#include "cli/win32/ConsoleEvents.h"

#include <csignal>

#include "cli/Cli.h"

namespace kelvaris {
namespace {

// Manual reset: every waiting handler sees it.
HANDLE RunEnded() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

}  // namespace

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      RequestStop(SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      RequestStop(SIGBREAK);
      return TRUE;
    case CTRL_LOGOFF_EVENT:
      // On a terminal server every console program hears of any user's logoff;
      // the end of this program's own session ends it anyway.
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      RequestStop(SIGINT);
      if (const HANDLE ended = RunEnded()) WaitForSingleObject(ended, ConsoleEndWaitMilliseconds);
      return TRUE;
    default:
      return FALSE;
  }
}

void ConsoleRunStarted() {
  if (const HANDLE ended = RunEnded()) ResetEvent(ended);
}

void ConsoleRunEnded() {
  if (const HANDLE ended = RunEnded()) SetEvent(ended);
}

}  // namespace kelvaris
