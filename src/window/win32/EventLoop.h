// The program's life: start-up, the event loop on its one thread, and shut-down.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "flows/HandedFiles.h"
#include "flows/RunSelectedOperation.h"
#include "window/win32/MainWindow.h"

namespace kelvaris {

// Set by a close request; the loop ends after the pass that set it.
extern bool QuitRequested;

// Start-up, loop and shut-down; returns the process's exit code.
int RunKelvaris();

// Lets the loop's handlers act on a window that start-up (or a test) created, with the
// dialogue in its start state.
void AttachEventLoop(const MainWindowHandles& handles);

// The dialogue's state, which the option buttons and the sequences change.
RunState& LoopRunState();

// One pass of the loop for a message that GetMessageW took.
void HandleLoopMessage(MSG& message);

// Posted to MainWindow when handed files are due to run.
inline constexpr UINT HandedFilesMessage = WM_APP + 2;

// The files named after the program on `commandLine` (as GetCommandLineW gives it), as
// full paths.
std::vector<HandedFile> FilesOnCommandLine(const wchar_t* commandLine);

// "Kelvaris.exe /schluessel [FILE ...]" (or --schluessel): the key maker instead of the
// window, for `files`, each as the system reads it.
bool KeyMakerRequested(const wchar_t* commandLine, std::vector<HandedFile>& files);

// Runs one sequence per file, the source dialog's choice made, once the loop takes its
// next message; false (and nothing happens) while a sequence is under way or due.
bool OpenFiles(std::vector<HandedFile> paths);

// Whether a sequence is under way or due; MainWindow takes no drop meanwhile.
bool SequenceUnderWay();

// Called by MainWindow's window procedure.
void OnControlClicked(int controlId);
void OnFilesDropped(HDROP drop);
void OnHandedFilesDue();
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
