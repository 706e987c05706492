// Ctrl+C, Ctrl+Break, a closed console window and shutdown as stop requests.
#pragma once

#include <windows.h>

namespace kelvaris {

// Within the five seconds Windows gives a console program after a close or shutdown.
inline constexpr DWORD ConsoleEndWaitMilliseconds = 4000;

// Ctrl+C and Ctrl+Break stop the run as SIGINT and SIGBREAK would; closing the console
// window and shutdown as Ctrl+C does. After those two Windows ends the process as soon as
// the handler returns, so it returns only once the run has cleaned up (told by
// ConsoleRunEnded), or after ConsoleEndWaitMilliseconds. A logoff is no stop: it reaches
// the console programs of every session on a terminal server. Runs on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event);

// Before the run: a handler waits from here on.
void ConsoleRunStarted();
// The run has ended and removed its temporary file; the message is out.
void ConsoleRunEnded();

}  // namespace kelvaris
