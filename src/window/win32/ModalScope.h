// Owner and modality of every dialog, box and progress window, in one place.
#pragma once

#include <windows.h>

#include <vector>

namespace kelvaris {

// The foreground window if it belongs to this process, otherwise none.
HWND ForegroundWindowOfThisProcess();

// While it lives, the program's other windows take no input and none of them
// stays above the dialog; afterwards exactly those are restored. The owner is
// left to the dialog, which disables and enables it itself, early enough to
// hand activation back to it.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

  HWND Owner() const { return owner_; }

 private:
  static BOOL CALLBACK Collect(HWND window, LPARAM windows);

  HWND owner_;
  std::vector<HWND> disabled_;
  std::vector<HWND> lowered_;
};

}  // namespace kelvaris
