// The identifiers of MainWindow's controls (from the layout both programs share) and of its
// keyboard shortcuts, for the window code and everything that tells the senders of
// WM_COMMAND apart.
#pragma once

#include "window/MainWindowLayout.h"

namespace kelvaris {

enum ShortcutId : int {
  NextTabStopShortcut = 2001,
  PreviousTabStopShortcut,
};

}  // namespace kelvaris
