// What the Qt front-end adds to the dialog services of services/DialogServices.h.
#pragma once

class QApplication;
class QWidget;

namespace kelvaris {

// The window that owns every file dialog, message box and progress window; while one is
// open, or a run is under way, it takes no input. Closing it during a run cancels the run,
// and the window closes once the run's sequence has ended, without another box.
void SetDialogOwner(QWidget* owner);

// Qt's own translations in the user's language, for the captions of the dialogs' buttons.
void InstallQtTranslations(QApplication& application);

}  // namespace kelvaris
