// The Qt front-end's dialog services, and what it adds to them.
#pragma once

#include "services/DialogServices.h"

class QApplication;
class QWidget;

namespace kelvaris {

// Qt's dialogs, message boxes and progress window, owned by the window set below.
class QtDialogServices final : public DialogServices {
 public:
  std::u16string ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) override;
  std::u16string ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                    std::u16string_view proposedPath) override;
  MessageAnswer ShowMessageBox(const Message& message) override;
  PadOutcome RunWithProgress(std::u16string_view caption, const ProgressWork& work) override;
};

// The window that owns every file dialog, message box and progress window; while one is
// open, or a run is under way, it takes no input. Closing it during a run cancels the run,
// and the window closes once the run's sequence has ended, without another box.
void SetDialogOwner(QWidget* owner);

// A close request from outside the window (a signal, the end of the session): open dialogs
// and boxes close and none opens any more, a run is cancelled, and the window closes once
// the sequence has unwound. No transform starts afterwards.
void CloseForStop();

// For a process that ends without its event loop (Qt exits when the display connection
// breaks): a run under way is cancelled and its work waited for, at most a few seconds, so
// that its files are closed and nothing of it is left. Touches no window.
void EndRunBeforeExit();

// Qt's own translations in the user's language, for the captions of the dialogs' buttons.
void InstallQtTranslations(QApplication& application);

}  // namespace kelvaris
