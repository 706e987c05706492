// Standard output and error of kelvaris-cli.exe: to a console as UTF-16 through
// WriteConsoleW, so umlauts show whatever its code page, which stays as it was;
// redirected, the UTF-8 bytes as they are.
#pragma once

namespace kelvaris {

void WriteStandardStreamsThroughTheConsole();
void FlushStandardStreams();

}  // namespace kelvaris
