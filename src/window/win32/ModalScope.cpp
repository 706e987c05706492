/*
 * Makes a dialog modal for the whole thread. The constructor disables every visible, enabled
 * top-level window of this thread except the foreground owner and takes topmost windows down to
 * normal. The destructor undoes exactly those changes.
 */
#include "window/win32/ModalScope.h"

namespace kelvaris {

HWND ForegroundWindowOfThisProcess() {
  const HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (!foreground || !GetWindowThreadProcessId(foreground, &process)) return nullptr;
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

ModalScope::ModalScope() : owner_(ForegroundWindowOfThisProcess()) {
  std::vector<HWND> windows;
  // All windows are collected first and changed afterwards, so nothing is altered while the
  // enumeration runs.
  EnumThreadWindows(GetCurrentThreadId(), &ModalScope::Collect, reinterpret_cast<LPARAM>(&windows));
  for (const HWND window : windows) {
    if (window != owner_ && IsWindowVisible(window) && IsWindowEnabled(window)) {
      EnableWindow(window, FALSE);
      disabled_.push_back(window);
    }
    // The owner also loses topmost, so it cannot cover the dialog.
    if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) {
      SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      lowered_.push_back(window);
    }
  }
}

ModalScope::~ModalScope() {
  for (const HWND window : disabled_) {
    // Each window is checked first, since it may have been destroyed while the scope lived.
    if (IsWindow(window)) EnableWindow(window, TRUE);
  }
  for (const HWND window : lowered_) {
    if (IsWindow(window)) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
}

BOOL CALLBACK ModalScope::Collect(HWND window, LPARAM windows) {
  reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
  return TRUE;
}

}  // namespace kelvaris
