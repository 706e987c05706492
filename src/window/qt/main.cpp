// Entry point of the Linux desktop program.
#include <QApplication>

#include "flows/RunSelectedOperation.h"
#include "window/qt/MainWindow.h"
#include "window/qt/QtDialogServices.h"

int main(int, char** argv) {
  kelvaris::ResetRunState();

  // The program takes no command line; Qt sees only the program's name.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QGuiApplication::setDesktopFileName("kelvaris");
  kelvaris::InstallQtTranslations(application);

  kelvaris::MainWindow window;
  kelvaris::SetDialogOwner(&window);
  window.CentreOnPrimaryScreen();
  window.show();
  kelvaris::OperationMode = kelvaris::EncryptMode;

  QApplication::exec();
  return 0;
}
