// The progress window of a long run, and what a close request during a run does.
#pragma once

#include <windows.h>

namespace kelvaris {

inline constexpr wchar_t ProgressWindowClassName[] = L"KelvarisProgressWindow";

// Control identifiers inside the progress window; the button is IDCANCEL.
inline constexpr int ProgressCaptionLabel = 101;
inline constexpr int ProgressBar = 102;
inline constexpr int ProgressTextLabel = 103;

// Whether RunWithProgress is waiting for its work.
bool RunUnderWay();

// The program is closing: a run under way is cancelled, no dialog or box is
// shown any more and no run starts, so that the dialogue ends quietly.
void EndDialogsAndCancel();
bool DialogsEnded();
// Dialogs are shown again (a new start of the program's window).
void ResumeDialogs();

// Cancels the run under way and waits at most `maxMilliseconds` for its work to end (its
// temporary file removed). True when no work is running any more.
bool CancelRunAndWait(DWORD maxMilliseconds);

}  // namespace kelvaris
