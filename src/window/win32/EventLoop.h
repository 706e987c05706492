// The program's life: start-up, the event loop on its one thread, and shut-down.
#pragma once

#include <windows.h>

#include "window/win32/MainWindow.h"

namespace kelvaris {

// Set by a close request; the loop ends after the pass that set it.
extern bool QuitRequested;

// Start-up, loop and shut-down; returns the process's exit code.
int RunKelvaris();

// Lets the loop's handlers act on a window that start-up (or a test) created.
void AttachEventLoop(const MainWindowHandles& handles);

// One pass of the loop for a message that GetMessageW took.
void HandleLoopMessage(MSG& message);

// Called by MainWindow's window procedure.
void OnControlClicked(int controlId);
void OnShortcut(int shortcutId);
void OnCloseRequested();
// The end of the session: the query cancels a run under way; the end itself returns only
// once the run's temporary file is removed (or a few seconds have passed).
bool OnQueryEndSession();
void OnEndSession(bool ending);
// True when the activation was handled (the focus went back to a remembered control).
bool OnActivation(bool active);

void ShowFocusCues(HWND mainWindow);
void HideFocusCues(HWND mainWindow);

}  // namespace kelvaris
