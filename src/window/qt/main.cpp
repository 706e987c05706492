// Entry point of the Linux desktop program.
#include <QApplication>
#include <cstdlib>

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

  // A signal is a close request: a run is cancelled and the program ends with 0. The end of
  // the session arrives as a close of the window, which does the same; a session save
  // (commitDataRequest) is no end and changes nothing.
  kelvaris::StopSignals stopSignals;
  QObject::connect(&stopSignals, &kelvaris::StopSignals::stopRequested, &kelvaris::CloseForStop);
  // Qt calls exit() when the X connection breaks, with the run's worker still going.
  std::atexit([] { kelvaris::EndRunBeforeExit(); });

  QApplication::exec();
  return 0;
}
