// What the Qt front-end adds to the dialog services of services/DialogServices.h.
#pragma once

class QApplication;
class QWidget;

namespace kelvaris {

// The window that owns every file dialog and message box; while one is open it takes no input.
void SetDialogOwner(QWidget* owner);

// Qt's own translations in the user's language, for the captions of the dialogs' buttons.
void InstallQtTranslations(QApplication& application);

}  // namespace kelvaris
