// The Win32 program's dialog services: common dialogs, message boxes and the progress
// window, all owned by the main window and modal to the whole program.
#pragma once

#include "services/DialogServices.h"

namespace kelvaris {

class Win32DialogServices final : public DialogServices {
 public:
  std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) override;
  std::u16string ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                    std::u16string_view proposedPath) override;
  MessageAnswer ShowMessageBox(const Message& message) override;
  // In ProgressWindow.cpp.
  PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work) override;
};

}  // namespace kelvaris
