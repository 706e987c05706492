// The dialog half of the dialog services on Windows: the common file-open
// dialog and the system message box, each modal to the whole program.
#include "services/DialogServices.h"

#include <windows.h>

#include <commdlg.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kelvaris {
namespace {

constexpr DWORD OpenDialogFlags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(OpenDialogFlags == 0x8080C);
constexpr std::size_t PathBufferCharacters = MaxPathCharacters + 1;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

HWND ForegroundWindowOfThisProcess() {
  const HWND foreground = GetForegroundWindow();
  DWORD process = 0;
  if (!foreground || !GetWindowThreadProcessId(foreground, &process)) return nullptr;
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

// While it lives, the program's other windows take no input and none of them
// stays above the dialog; afterwards exactly those are restored.
class ModalScope {
 public:
  ModalScope() : owner_(ForegroundWindowOfThisProcess()) {
    std::vector<HWND> windows;
    EnumThreadWindows(GetCurrentThreadId(), &ModalScope::Collect, reinterpret_cast<LPARAM>(&windows));
    for (const HWND window : windows) {
      // The dialog disables and re-enables its owner itself, early enough to hand activation back to it.
      if (window != owner_ && IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        disabled_.push_back(window);
      }
      if (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) {
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        lowered_.push_back(window);
      }
    }
  }
  ~ModalScope() {
    for (const HWND window : disabled_) {
      if (IsWindow(window)) EnableWindow(window, TRUE);
    }
    for (const HWND window : lowered_) {
      if (IsWindow(window)) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

  HWND Owner() const { return owner_; }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM windows) {
    reinterpret_cast<std::vector<HWND>*>(windows)->push_back(window);
    return TRUE;
  }

  HWND owner_;
  std::vector<HWND> disabled_;
  std::vector<HWND> lowered_;
};

// "label|pattern" with every bar a NUL, ended by two NULs.
std::wstring FilterList(std::u16string_view filter) {
  std::wstring list = Wide(filter);
  std::replace(list.begin(), list.end(), L'|', L'\0');
  list.push_back(L'\0');
  return list;
}

}  // namespace

std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) {
  const std::wstring caption = Wide(title);
  const std::wstring filterList = FilterList(filter);
  wchar_t path[PathBufferCharacters] = {};

  ModalScope modal;
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = modal.Owner();
  dialog.lpstrFilter = filterList.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = PathBufferCharacters;
  dialog.lpstrTitle = caption.c_str();
  dialog.Flags = OpenDialogFlags;
  if (!GetOpenFileNameW(&dialog)) return {};

  const std::size_t length = std::find(path, path + PathBufferCharacters, L'\0') - path;
  if (length > MaxPathCharacters) return {};
  return std::u16string(path, path + length);
}

int ShowMessageBox(std::u16string_view title, std::u16string_view text, unsigned style) {
  const std::wstring caption = Wide(title);
  const std::wstring message = Wide(text);
  ModalScope modal;
  return MessageBoxW(modal.Owner(), message.c_str(), caption.c_str(), style);
}

PadOutcome RunWithProgress(std::u16string_view, const ProgressWork& work) { return work({}); }

}  // namespace kelvaris
