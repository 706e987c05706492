#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaris {

// The signal (or console event, under its C signal number) that asked the
// program to stop; 0 while none has. Set by the platform's handler, which
// also sets PadCancelRequested.
extern std::atomic<int> StopSignal;

// The stop request of a signal handler or console handler.
void RequestStop(int signalNumber);

// Whether standard error goes to a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// The columns of that terminal, after which a line wraps; 0 where it does not say.
std::size_t TerminalColumns();

// The ASCII characters besides letters and digits that a name may hold and still be shown as it
// is: those the shell leaves alone and the path separator, or on Windows, whose console knows
// no quoting, all of them.
std::u16string_view PlainNameCharacters();

// The longest path, in UTF-16 characters, that encrypt and decrypt take.
std::size_t LongestCommandPath();

// Runs one command of kelvaris-cli; `arguments` excludes the program name.
// Returns the exit status: 0 complete, 1 refused or failed, 2 usage error,
// 128 + the signal number when a signal stopped the run (StopSignal tells which).
int RunCli(const std::vector<std::u16string>& arguments);

}  // namespace kelvaris
