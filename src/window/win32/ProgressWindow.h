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

// The program is closing during a run: the run is cancelled and no dialog or
// box is shown any more, so that the run ends quietly.
void EndDialogsAndCancel();
bool DialogsEnded();
// Dialogs are shown again (a new start of the program's window).
void ResumeDialogs();

}  // namespace kelvaris
