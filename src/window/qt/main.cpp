// Entry point of the Linux desktop program.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flows/KeyMaker.h"
#include "pad/PadTransform.h"
#include "window/qt/HandedPaths.h"
#include "window/qt/MainWindow.h"
#include "window/qt/QtDialogServices.h"
#include "window/qt/StopSignals.h"

namespace {

constexpr char HelpText[] =
    "Aufruf: kelvaris [DATEI …]\n"
    "\n"
    "Ver- und entschlüsselt einzelne Dateien mit einer Schlüsseldatei (One-Time-Pad).\n"
    "\n"
    "Ohne DATEI öffnet sich das Fenster, und Sie wählen Datei und Schlüssel dort aus.\n"
    "Mit DATEI beginnt gleich nach dem Öffnen der passende Vorgang: eine Datei, deren\n"
    "Name auf .kelvaris endet, wird entschlüsselt, jede andere verschlüsselt. Mehrere\n"
    "Dateien kommen nacheinander an die Reihe, jede mit ihrem eigenen Schlüssel.\n"
    "\n"
    "Optionen:\n"
    "  -h, --help     diese Hilfe zeigen und beenden\n"
    "      --version  die Version zeigen und beenden\n"
    "      --schluessel  für jede DATEI (ohne DATEI: für eine, die Sie wählen) einen neuen\n"
    "                 Schlüssel erzeugen, 32 Bytes länger als die Datei; ohne Hauptfenster\n"
    "\n"
    "Schlüssel legt auch kelvaris-cli an, z. B.: kelvaris-cli key bericht.kelkey --for bericht.pdf\n";

constexpr char NoDisplayText[] =
    "kelvaris: keine grafische Anzeige gefunden (DISPLAY/WAYLAND_DISPLAY) – für die Kommandozeile gibt es "
    "kelvaris-cli.\n";

constexpr int UsageErrorExitCode = 2;

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Qt would abort without a display; a platform chosen by name (offscreen, vnc, ...) needs none.
bool DisplayAvailable() {
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0;
}

// The bytes as they are: a file name need not be UTF-8.
QStringList Arguments(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(kelvaris::PathFromBytes(argv[i]));
  return arguments;
}

// Full paths, as the source dialog hands them back.
QStringList HandedFiles(const QStringList& names) {
  QStringList paths;
  for (const QString& name : names) paths.append(kelvaris::AbsoluteHandedPath(name));
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  QCommandLineParser parser;
  const QCommandLineOption helpOption(QStringList{"h", "help"});
  const QCommandLineOption versionOption("version");
  const QCommandLineOption keyOption("schluessel");
  parser.addOption(helpOption);
  parser.addOption(versionOption);
  parser.addOption(keyOption);
  parser.addPositionalArgument("DATEI", {}, "[DATEI …]");
  if (!parser.parse(Arguments(argc, argv))) {
    const QStringList unknown = parser.unknownOptionNames();
    const QString option = unknown.isEmpty() ? QString() : (unknown.first().size() == 1 ? "-" : "--") + unknown.first();
    std::fprintf(stderr, "kelvaris: unbekannte Option „%s“\nMehr dazu: kelvaris --help\n", qPrintable(option));
    return UsageErrorExitCode;
  }
  if (parser.isSet(helpOption)) {
    std::fputs(HelpText, stdout);
    return 0;
  }
  if (parser.isSet(versionOption)) {
    std::puts("kelvaris " KELVARIS_VERSION);
    return 0;
  }
  if (!DisplayAvailable()) {
    std::fputs(NoDisplayText, stderr);
    return 1;
  }
  const QStringList handedFiles = HandedFiles(parser.positionalArguments());

  // Qt sees only the program's name: a file named like one of Qt's own options stays a file.
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QApplication application(qtArgc, qtArgv);
  QGuiApplication::setDesktopFileName("kelvaris");
  kelvaris::InstallQtTranslations(application);

  kelvaris::StopSignals stopSignals;
  kelvaris::QtDialogServices dialogs;
  // Qt calls exit() when the X connection breaks, with the run's worker still going.
  std::atexit([] { kelvaris::EndRunBeforeExit(); });

  // The key maker alone, without the main window; a signal cancels it and ends the program.
  if (parser.isSet(keyOption)) {
    kelvaris::SetDialogOwner(nullptr);
    QObject::connect(&stopSignals, &kelvaris::StopSignals::stopRequested, [] {
      kelvaris::PadCancelRequested = true;
      kelvaris::CloseForStop();
    });
    QTimer::singleShot(0, [&handedFiles, &dialogs] {
      std::vector<kelvaris::HandedFile> files;
      for (const QString& file : handedFiles) files.push_back(file.toStdU16String());
      kelvaris::RunKeyMaker(dialogs, files);
      QApplication::quit();
    });
    QApplication::exec();
    return 0;
  }

  kelvaris::MainWindow window(dialogs);
  kelvaris::SetDialogOwner(&window);
  window.CentreOnPrimaryScreen();
  window.show();
  window.OpenFiles(handedFiles);

  // A signal is a close request: a run is cancelled and the program ends with 0. The end of
  // the session arrives as a close of the window, which does the same; a session save
  // (commitDataRequest) is no end and changes nothing.
  QObject::connect(&stopSignals, &kelvaris::StopSignals::stopRequested, &kelvaris::CloseForStop);

  QApplication::exec();
  return 0;
}
