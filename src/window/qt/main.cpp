// Entry point of the Linux desktop program.
#include <QApplication>
#include <QSessionManager>

#include "flows/RunSelectedOperation.h"
#include "window/qt/MainWindow.h"
#include "window/qt/QtDialogServices.h"
#include "window/qt/StopSignals.h"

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

  // A signal or the end of the session is a close request: a run is cancelled, its
  // temporary file removed, and the program ends with 0.
  kelvaris::StopSignals stopSignals;
  QObject::connect(&stopSignals, &kelvaris::StopSignals::stopRequested, &kelvaris::CloseForStop);
  QObject::connect(&application, &QGuiApplication::commitDataRequest,
                   [](QSessionManager&) { kelvaris::CloseForSessionEnd(); });

  QApplication::exec();
  return 0;
}
