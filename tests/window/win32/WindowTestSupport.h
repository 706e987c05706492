// Helpers for driving real Win32 windows under Wine: pumping the loop,
// waiting for a state, reading pixels and window texts, pressing keys.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kelvaris::test {

// Takes every waiting message through the program's own loop pass.
void Pump();

// Pumps until `condition` holds; false when it still does not after a generous while.
bool WaitUntil(const std::function<bool()>& condition);

std::wstring ClassNameOf(HWND window);
std::wstring TextOf(HWND window);

// The first descendant of `parent` of the window class `windowClass`.
HWND FindDescendant(HWND parent, const std::wstring& windowClass);

// Client-area rectangle of a child in its parent's client coordinates.
RECT RectInParent(HWND child);

// Repaints the window and its children now.
void Redraw(HWND window);
COLORREF PixelAt(HWND window, int x, int y);

// `handler` meets the next dialog or message box this thread opens, from
// inside its modal loop, and must close it.
void WhenDialogOpens(std::function<void(HWND)> handler);
void StopWaitingForDialogs();
// Cancels every dialog that opens from now on, error boxes of a dialog too.
void CancelEveryDialog(HWND dialog);
void PressDialogButton(HWND dialog, int button);
// The button a dialog or message box takes Enter for: the one DM_GETDEFID names where the system
// answers it so (Windows), else the push button of the default style. Wine's message box answers
// DM_GETDEFID with IDOK, which a Yes/No box does not have, and shows its default by style and focus.
int DefaultButtonOf(HWND dialog);
// Enter pressed on the control of the dialog that has the focus, once one has it; false when none
// of its controls gets the focus.
bool PressEnterIn(HWND dialog);

// Real key presses through the system's input queue.
struct KeyStroke {
  WORD key;
  bool up;
};
void SendKeys(const std::vector<KeyStroke>& strokes);
void PressKey(WORD key);
void PressShifted(WORD key);

// A Unix path as Wine's drive Z: shows it.
std::wstring WinePath(const std::string& unixPath);

// A shortcut (.lnk) at `at` whose target has no file path, saved by the shell's IShellLinkW: one
// to a shell item (the Control Panel, an ID list alone), or one to nothing.
enum class ShortcutTo { ControlPanel, Nothing };
bool SaveShortcutToNoFile(const std::filesystem::path& at, ShortcutTo to);

}  // namespace kelvaris::test
