// The Qt dialog services with real QFileDialog and QMessageBox instances, driven as a
// user would: typing a path, pressing a button or a key.
#include "window/qt/QtDialogServices.h"

#include <sys/xattr.h>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "flows/RunSelectedOperation.h"
#include "pad/PadTransform.h"
#include "services/DialogServices.h"
#include "window/qt/DialogFolder.h"
#include "window/qt/MainWindow.h"
#include "window/qt/ProgressWindow.h"

namespace kelvaris {
namespace {

// Runs `act` on the modal dialog once it is open; the service under test blocks meanwhile.
template <class Dialog>
void WhenOpen(std::function<void(Dialog*)> act) {
  // The poll closure holds a shared_ptr to itself, so every rescheduled check can hand the timer a
  // live copy of the function. It keeps checking every 10 ms until the active modal widget has the
  // type Dialog. WhenOpen must be called before the blocking service call, because only that
  // call's nested event loop runs these timers.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [act, poll] {
    // qobject_cast gives null while no modal widget is up, or while a widget of another type is on
    // top, such as a message box over a file dialog. In either case polling goes on.
    if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
      act(dialog);
      *poll = nullptr;  // breaks the cycle
      return;
    }
    // The timer gets its own copy of the function. Clearing *poll after act therefore never
    // destroys the closure that is running at that moment.
    QTimer::singleShot(10, *poll);
  };
  // With a delay of zero, the first check runs on the first pass of the event loop. Once the
  // service has opened its dialog, that pass is inside the dialog's modal loop.
  QTimer::singleShot(0, *poll);
}

// There are two ways to accept the typed name: clicking Open, or pressing Return in the name
// field. Some tests use Return to check that the keyboard path gives the same result.
enum class Confirm { OpenButton, EnterKey };

// Typed letter by letter; QTest types ASCII only, so other texts are pasted.
void TypeAndOpen(QFileDialog* dialog, const QString& path, Confirm confirm = Confirm::OpenButton) {
  // This lookup depends on Qt's widget-based QFileDialog, whose children carry the names
  // "fileNameEdit" and "buttonBox".
  auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(nameEdit);
  bool ascii = true;
  // Any code unit at 128 or above turns the whole text into a single insert. The "ä" letters of
  // the long-path test are an example.
  for (QChar letter : path) ascii &= letter.unicode() < 128;
  if (ascii) {
    QTest::keyClicks(nameEdit, path);
  } else {
    nameEdit->insert(path);
  }
  // The completer offers names while one types; a user closes its list before pressing Open.
  if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  // Return is sent to the name field, and the dialog takes it as accept.
  if (confirm == Confirm::EnterKey) {
    QTest::keyClick(nameEdit, Qt::Key_Return);
    return;
  }
  auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
  QVERIFY(buttons);
  QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
}

// Pressing the dialog's own Cancel button rejects it. The service is then expected to return an
// empty string.
void Cancel(QFileDialog* dialog) {
  QTest::mouseClick(dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                    Qt::LeftButton);
}

// Converts to the UTF-16 string type the service returns, so QCOMPARE can check results directly.
std::u16string U16(const QString& text) { return text.toStdU16String(); }

// The file holds one byte of content; the tests only need it to exist and be listed.
void WriteFile(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// Comparing the written count catches a short write before a test relies on the file's exact
// bytes.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

// A missing or unreadable file gives an empty array, so a comparison with expected bytes fails
// instead of the helper stopping the test.
QByteArray ReadBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes that differ for every seed.
QByteArray Pattern(int length, int seed) {
  // Worked example: for i = 0 the byte is (seed * 7919) & 0xff. That is 239 for seed 1 and 222 for
  // seed 2, so two patterns of the same length already differ at the first byte. The (i >> 8) *
  // seed term adds another shift every 256 bytes.
  QByteArray bytes(length, '\0');
  for (int i = 0; i < length; ++i) bytes[i] = char((i * 131 + seed * 7919 + (i >> 8) * seed) & 0xff);
  return bytes;
}

// XORs each source byte with the key byte at the same position. The key must be at least as long
// as the source; every call here passes a longer pad. The result has the source's length, and the
// tests compare encrypted files against it.
QByteArray Xor(const QByteArray& source, const QByteArray& key) {
  QByteArray result = source;
  for (int i = 0; i < result.size(); ++i) result[i] = char(result[i] ^ key[i]);
  return result;
}

// What the user does when a dialog or box comes up; each box's title and text are kept, and
// whether No is its default.
using Step = std::function<void(QWidget*)>;

// Both lists fill in the order the boxes appear. boxes gets "title: text" for every box, and
// noByDefault gets the text of each box whose default button is No. Tests compare each list as a
// whole.
struct Seen {
  QStringList boxes;
  QStringList noByDefault;
};

// seen is captured by reference, so the Seen object must outlive the steps. A file dialog met
// where a box was expected is cancelled. The flow then ends early, and the step count and box list
// show the mismatch.
Step Press(Seen& seen, QMessageBox::StandardButton button) {
  return [&seen, button](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box) return Cancel(qobject_cast<QFileDialog*>(widget));
    seen.boxes << box->windowTitle() + ": " + box->text();
    // The default is read before anything is pressed, so it is recorded as the user met it.
    if (box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No)) seen.noByDefault << box->text();
    if (!box->button(button)) return box->reject();  // not the box expected: fail below rather than hang
    box->button(button)->click();
  };
}

// Return triggers the box's default button. Which answer the flow receives therefore depends on
// the default the service set.
Step PressEnter(Seen& seen) {
  return [&seen](QWidget* widget) {
    auto* box = qobject_cast<QMessageBox*>(widget);
    if (!box) return Cancel(qobject_cast<QFileDialog*>(widget));
    seen.boxes << box->windowTitle() + ": " + box->text();
    if (box->defaultButton() && box->defaultButton() == box->button(QMessageBox::No)) seen.noByDefault << box->text();
    QTest::keyClick(box, Qt::Key_Return);
  };
}

// A box met where a file dialog was expected is rejected rather than answered.
Step Pick(const QString& path) {
  return [path](QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    if (!dialog) return qobject_cast<QDialog*>(widget)->reject();
    TypeAndOpen(dialog, path);
  };
}

// Clicks the run button and meets each dialog and box as it opens with the next step; what opens
// beyond them is closed. The number of steps taken.
std::size_t RunThrough(MainWindow& window, const std::vector<Step>& steps) {
  // next counts every modal widget handled, including extras beyond the steps. A return above
  // steps.size() means more dialogs came up than planned; a lower one means the flow stopped
  // early.
  std::size_t next = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* open = QApplication::activeModalWidget();
    // A modal widget that is not yet visible is skipped until the next tick, so no step acts on a
    // half-opened dialog.
    if (!open || !open->isVisible()) return;
    // next advances before the step acts, so each step runs on at most one tick.
    if (next < steps.size()) return steps[next++](open);
    ++next;
    // Rejecting extras keeps the nested loop from waiting forever on a dialog that no step
    // answers.
    if (auto* dialog = qobject_cast<QDialog*>(open)) dialog->reject();
  });
  // The timer ticks every 10 ms and fires inside the nested event loops of the dialogs that the
  // click opens.
  driver.start(10);
  // The click returns only after the whole run has finished, dialogs included. The driver is
  // therefore stopped only once no dialog remains.
  QTest::mouseClick(window.findChild<QPushButton*>(RunButtonName), Qt::LeftButton);
  driver.stop();
  return next;
}

}  // namespace

// Each slot drives real Qt widgets on the GUI thread. Tests that build a MainWindow make it the
// dialog owner and clear the owner again before they return, so later dialogs are not parented on
// a destroyed window.
class QtDialogServicesTest : public QObject {
  Q_OBJECT

 private:
  // A scratch folder shared by the whole test object; tests that need their own files make a
  // further QTemporaryDir.
  QTemporaryDir dir;

 private slots:
  // Each test's first dialog opens where Qt puts it, not where another test ended.
  void init() { SetDialogFolder({}); }

  // Each row gives a kind with the icon, button set, press and answer expected for it. Icons and
  // buttons are stored as int so the Qt enums compare as plain values.
  void messageBoxShowsTitleTextIconAndButtonsOfItsKind_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("press");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("plain: OK, no icon") << MessageKind::Plain << int(QMessageBox::NoIcon) << int(QMessageBox::Ok)
                                        << int(QMessageBox::Ok) << MessageAnswer::Ok;
    QTest::newRow("question: Yes") << MessageKind::Question << int(QMessageBox::Question)
                                   << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes)
                                   << MessageAnswer::Yes;
    QTest::newRow("question: No") << MessageKind::Question << int(QMessageBox::Question)
                                  << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No)
                                  << MessageAnswer::No;
    // A caution expects the Question icon and Yes/No buttons just like a question. The two differ
    // only in their default button, which a later test checks.
    QTest::newRow("caution: Yes") << MessageKind::Caution << int(QMessageBox::Question)
                                  << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes)
                                  << MessageAnswer::Yes;
    QTest::newRow("caution: No") << MessageKind::Caution << int(QMessageBox::Question)
                                 << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::No)
                                 << MessageAnswer::No;
    QTest::newRow("warning: OK") << MessageKind::Warning << int(QMessageBox::Warning) << int(QMessageBox::Ok)
                                 << int(QMessageBox::Ok) << MessageAnswer::Ok;
    QTest::newRow("information: OK") << MessageKind::Information << int(QMessageBox::Information)
                                     << int(QMessageBox::Ok) << int(QMessageBox::Ok) << MessageAnswer::Ok;
    QTest::newRow("error: OK") << MessageKind::Error << int(QMessageBox::Critical) << int(QMessageBox::Ok)
                               << int(QMessageBox::Ok) << MessageAnswer::Ok;
  }
  // Every row expects the same German title whatever its kind, so the title follows the message id
  // and not the kind.
  void messageBoxShowsTitleTextIconAndButtonsOfItsKind() {
    QFETCH(MessageKind, kind);
    QFETCH(int, icon);
    QFETCH(int, buttons);
    QFETCH(int, press);
    QFETCH(MessageAnswer, answer);
    // The path contains markup on purpose, to check that it is shown and not rendered.
    Message message = MessageOf(MessageId::EncryptionSourceChosen, u"/tmp/a <b>b</b>.pdf");
    message.kind = kind;
    const std::u16string text = u"Sie haben die folgende Datei ausgewählt:\n/tmp/a <b>b</b>.pdf";
    QString seenTitle, seenText;
    int seenIcon = -1, seenButtons = -1;
    bool modal = false;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      seenTitle = box->windowTitle();
      seenText = box->text();
      seenIcon = box->icon();
      seenButtons = int(box->standardButtons());
      // ApplicationModal, not window-modal: the box blocks every window of the application.
      modal = box->windowModality() == Qt::ApplicationModal;
      QTest::mouseClick(box->button(QMessageBox::StandardButton(press)), Qt::LeftButton);
    });
    // ShowMessageBox blocks until the box closes, so the WhenOpen callback has done all its
    // recording by the time this line compares.
    QCOMPARE(QtDialogServices().ShowMessageBox(message), answer);
    QCOMPARE(seenTitle, QString("Information (verschlüsseln)"));
    // Shown as plain text, line feed and angle brackets included.
    QCOMPARE(seenText, QString::fromStdU16String(text));
    QCOMPARE(seenIcon, icon);
    QCOMPARE(seenButtons, buttons);
    QVERIFY(modal);
  }

  // Going on is a risk after a caution: No is its default, so Enter alone never says Yes.
  void enterAnswersAQuestionYesAndACautionNo_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<MessageAnswer>("answer");
    QTest::newRow("question") << MessageKind::Question << MessageAnswer::Yes;
    QTest::newRow("caution") << MessageKind::Caution << MessageAnswer::No;
  }
  void enterAnswersAQuestionYesAndACautionNo() {
    QFETCH(MessageKind, kind);
    QFETCH(MessageAnswer, answer);
    // Both rows show the same NoSealQuestion text and differ only in the kind written over it.
    Message message = MessageOf(MessageId::NoSealQuestion);
    message.kind = kind;
    bool noIsDefault = false;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
      QTest::keyClick(box, Qt::Key_Return);
    });
    QCOMPARE(QtDialogServices().ShowMessageBox(message), answer);
    // Example: for a question, noIsDefault must be false and Enter gives Yes. For a caution it
    // must be true, and Enter gives No.
    QCOMPARE(noIsDefault, kind == MessageKind::Caution);
  }

  void escapeAndCloseOnAnOkBoxGiveOk_data() {
    QTest::addColumn<MessageKind>("kind");
    QTest::addColumn<bool>("useCloseButton");
    QTest::addColumn<MessageAnswer>("answer");
    // Each of the four kinds that have only OK gets one Esc row and one close row; addRow formats
    // the numeric kind into the row name.
    for (MessageKind kind : {MessageKind::Plain, MessageKind::Warning, MessageKind::Information, MessageKind::Error}) {
      QTest::addRow("Esc, kind %d", int(kind)) << kind << false << MessageAnswer::Ok;
      QTest::addRow("close, kind %d", int(kind)) << kind << true << MessageAnswer::Ok;
    }
    // A question has no OK; leaving it counts as its No.
    QTest::addRow("Esc, question") << MessageKind::Question << false << MessageAnswer::No;
  }
  void escapeAndCloseOnAnOkBoxGiveOk() {
    QFETCH(MessageKind, kind);
    QFETCH(bool, useCloseButton);
    QFETCH(MessageAnswer, answer);
    Message message = MessageOf(MessageId::Aborted);
    message.kind = kind;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      if (useCloseButton) {
        // close() stands in for the close button in the title bar.
        box->close();
      } else {
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    QCOMPARE(QtDialogServices().ShowMessageBox(message), answer);
  }

  void fileDialogReturnsATypedNameOfANewFileInAnExistingFolder() {
    // The typed path names a file that does not exist yet, so the open dialog must accept new
    // names.
    const QString typed = dir.filePath("noch nicht da.txt");
    const QString before = QDir::currentPath();
    QString caption;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      caption = dialog->windowTitle();
      TypeAndOpen(dialog, typed, Confirm::EnterKey);
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Bitte wählen Sie eine Datei zum Verschlüsseln ...",
                                                   u"All files (*.*)|*.*"),
             U16(typed));
    QCOMPARE(caption, QString("Bitte wählen Sie eine Datei zum Verschlüsseln ..."));
    // The process's working directory must be the same after the dialog as before it.
    QCOMPARE(QDir::currentPath(), before);
  }

  void fileDialogReturnsAFileDoubleClickedInTheList() {
    // The key sits alone in its own folder, so the list has exactly one row, which keyIndex relies
    // on.
    QTemporaryDir keys;
    const QString key = keys.filePath("p.kelkey");
    WriteFile(key);
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      // Navigates inside the open dialog, overriding the folder it first opened in.
      dialog->setDirectory(keys.path());
      // The list or the detailed view, whichever the desktop's settings show.
      auto* list = dialog->findChild<QAbstractItemView*>("listView");
      if (!list->isVisible()) list = dialog->findChild<QAbstractItemView*>("treeView");
      // The folder is read in the background.
      const auto keyIndex = [&] {
        const QModelIndex root = list->rootIndex();
        return list->model()->rowCount(root) == 1 ? list->model()->index(0, 0, root) : QModelIndex();
      };
      // If the row never appears within qWaitFor's timeout, the dialog is cancelled and the
      // comparison below fails.
      if (!QTest::qWaitFor([&] { return keyIndex().isValid(); })) return Cancel(dialog);
      // Through the window system, as a user's clicks come, so the list takes the focus.
      const QPoint place = list->viewport()->mapTo(dialog, list->visualRect(keyIndex()).center());
      // The first click selects and focuses the row; the double click then accepts it.
      QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, place);
      QTest::mouseDClick(dialog->windowHandle(), Qt::LeftButton, {}, place);
      if (dialog->isVisible()) Cancel(dialog);  // not taken: fail below rather than hang
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Bitte wählen Sie einen privaten Schlüssel...",
                                                   u"Alle Dateien (*.kelkey)|*.kelkey"),
             U16(key));
  }

  void fileDialogKeepsBlanksAroundATypedName() {
    // Leading and trailing blanks are part of the file name and must come back unchanged.
    const QString typed = dir.filePath(" mit Leerzeichen ");
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) { TypeAndOpen(dialog, typed); });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), U16(typed));
  }

  void fileDialogReadsATildeAsTheHomeFolder() {
    // The tilde is typed as plain ASCII; the expected path is built from QDir::homePath.
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) { TypeAndOpen(dialog, "~/kelvaris-neu.bin"); });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"),
             U16(QDir::homePath() + "/kelvaris-neu.bin"));
  }

  // Typing a folder and pressing Open moves the dialog into that folder instead of closing it. The
  // second TypeAndOpen then types a bare name, which is resolved against that folder.
  void fileDialogOpensATypedFolderAndThenTakesANameInIt() {
    QVERIFY(QDir(dir.path()).mkpath("unter ordner"));
    const QString folder = dir.filePath("unter ordner");
    QString shownFolder;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      TypeAndOpen(dialog, folder);
      // Read between the two actions, after the first click has navigated.
      shownFolder = dialog->directory().absolutePath();
      TypeAndOpen(dialog, "neu.bin");
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), U16(folder + "/neu.bin"));
    QCOMPARE(shownFolder, folder);
  }

  // Three dialogs in a row share the remembered folder. init cleared it, so only the first dialog
  // starts where Qt chooses.
  void fileDialogOpensWhereThePreviousOneEnded() {
    QVERIFY(QDir(dir.path()).mkpath("erst"));
    QVERIFY(QDir(dir.path()).mkpath("dann"));
    const QString first = dir.filePath("erst");
    const QString then = dir.filePath("dann");
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) { TypeAndOpen(dialog, first + "/a.txt"); });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), U16(first + "/a.txt"));

    // Where the chosen file is; then where a cancelled dialog was left.
    QString shown;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      shown = dialog->directory().absolutePath();
      // Typing the second folder moves the dialog there; even after the cancel, that folder must
      // become the next start.
      TypeAndOpen(dialog, then);
      Cancel(dialog);
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
    QCOMPARE(shown, first);
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      shown = dialog->directory().absolutePath();
      Cancel(dialog);
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
    QCOMPARE(shown, then);
  }

  void keyDialogOfAHandedFileOpensBesideIt_data() {
    QTest::addColumn<QString>("handed");
    // A handed file reaches the window through MainWindow::OpenFiles. The key dialog that follows
    // should open in the folder where the file really is.
    QTest::newRow("in its folder") << "echt/brief.txt";
    // lnk points to echt/innen: the kernel's "lnk/.." is echt, the text's is the decoy's folder.
    QTest::newRow("through a link and ..") << "lnk/../brief.txt";
  }
  void keyDialogOfAHandedFileOpensBesideIt() {
    QFETCH(QString, handed);
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("echt/innen"));
    // QFile::link creates a symbolic link here, so "lnk/.." depends on whether a path is resolved
    // by the kernel or by text.
    QVERIFY(QFile::link(files.filePath("echt/innen"), files.filePath("lnk")));
    WriteFile(files.filePath("echt/brief.txt"));
    WriteFile(files.filePath("brief.txt"));  // the decoy
    // A dialog of an earlier run ended elsewhere.
    SetDialogFolder(dir.path());
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QString shown;
    // The acknowledgement box comes first. The file-dialog poll is scheduled only from inside it,
    // so it cannot act on an earlier dialog. The Ok click comes after the scheduling, so the poll
    // is already waiting when the key dialog opens.
    WhenOpen<QMessageBox>([&](QMessageBox* acknowledgement) {
      WhenOpen<QFileDialog>([&](QFileDialog* keyDialog) {
        shown = keyDialog->directory().absolutePath();
        Cancel(keyDialog);
      });
      acknowledgement->button(QMessageBox::Ok)->click();
    });
    // QTRY_VERIFY on Busy waits until the run started by OpenFiles has finished.
    QVERIFY(window.OpenFiles({files.filePath(handed)}));
    QTRY_VERIFY(!window.Busy());
    SetDialogOwner(nullptr);
    // canonicalFilePath also resolves any links in the temporary folder's own path, so the
    // expected folder is in fully resolved form.
    QCOMPARE(shown, QFileInfo(files.filePath("echt")).canonicalFilePath());
  }

  // The same two paths as the key-dialog test, used here for the name a save dialog proposes.
  void saveDialogProposesTheKeyBesideTheFileTheKernelReaches_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("in its folder") << "echt/brief.txt";
    QTest::newRow("through a link and ..") << "lnk/../brief.txt";
  }
  void saveDialogProposesTheKeyBesideTheFileTheKernelReaches() {
    QFETCH(QString, file);
    QTemporaryDir files;
    QVERIFY(QDir(files.path()).mkpath("echt/innen"));
    QVERIFY(QFile::link(files.filePath("echt/innen"), files.filePath("lnk")));
    WriteFile(files.filePath("echt/brief.txt"));
    WriteFile(files.filePath("brief.txt"));  // the decoy
    const QString folder = QFileInfo(files.filePath("echt")).canonicalFilePath();

    QString shown;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      shown = dialog->directory().absolutePath();
      // Return with the proposed name unchanged accepts the proposal.
      QTest::keyClick(dialog->findChild<QLineEdit*>("fileNameEdit"), Qt::Key_Return);
    });
    // The proposal is the file path with ".kelkey" appended. Example:
    // files/lnk/../brief.txt.kelkey must come back as the canonical echt folder plus
    // "/brief.txt.kelkey", not the decoy's folder.
    const std::u16string chosen = QtDialogServices().ShowSaveFileDialog(
        u"Schlüssel speichern unter ...", u"Alle Dateien (*.kelkey)|*.kelkey", U16(files.filePath(file + ".kelkey")));

    QCOMPARE(shown, folder);
    QCOMPARE(QString::fromStdU16String(chosen), folder + "/brief.txt.kelkey");
  }

  // A path under a folder that does not exist makes the dialog show a warning and stay open
  // instead of returning.
  void fileDialogKeepsOpenForAMissingFolderAndGivesNothingOnCancel() {
    const QString typed = dir.filePath("fehlt/a.txt");
    bool stayedOpen = false;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      // The folder warning is itself a modal box on top of the dialog.
      WhenOpen<QMessageBox>([&, dialog](QMessageBox* warning) {
        QTest::keyClick(warning, Qt::Key_Escape);
        // Read after Esc has closed the warning and before Cancel, so it records whether the
        // dialog survived the refusal.
        stayedOpen = dialog->isVisible();
        Cancel(dialog);
      });
      TypeAndOpen(dialog, typed);
    });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
    QVERIFY(stayedOpen);
  }

  void fileDialogGivesNothingWhenCancelled() {
    WhenOpen<QFileDialog>([](QFileDialog* dialog) { Cancel(dialog); });
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
  }

  // A path of 259 characters is accepted; one of 260 must yield an empty result.
  void fileDialogTakesPathsUpTo259Characters() {
    // Folders deep enough that a file name can bring the path to exactly 259 and 260 characters.
    QString folder = dir.path();
    while (folder.size() < 200) folder += "/ordner-mit-langem-namen";
    QVERIFY(QDir().mkpath(folder));
    folder += "/";
    for (const int length : {259, 260}) {
      // "ä" is one UTF-16 character: the limit counts characters, not bytes.
      const QString typed = folder + QString(length - folder.size() - 4, QChar(u'ä')) + ".txt";
      QCOMPARE(typed.size(), length);
      WhenOpen<QFileDialog>([&](QFileDialog* dialog) { TypeAndOpen(dialog, typed); });
      const std::u16string expected = length == 259 ? U16(typed) : std::u16string();
      QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), expected);
    }
  }

  // Each filter is written as "label|pattern". The dialog is expected to show the label and filter
  // its list by the pattern.
  void fileDialogShowsTheLabelAndListsWhatThePatternSelects_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("listed");
    // "*.*" is expected to list "notizen" as well, a name without a dot.
    QTest::newRow("every file") << "All files (*.*)|*.*"
                                << "All files (*.*)" << QStringList{"a.pdf", "notizen", "p.kelkey"};
    QTest::newRow("keys") << "Alle Dateien (*.kelkey)|*.kelkey"
                          << "Alle Dateien (*.kelkey)" << QStringList{"p.kelkey"};
  }
  void fileDialogShowsTheLabelAndListsWhatThePatternSelects() {
    QFETCH(QString, filter);
    QFETCH(QString, label);
    QFETCH(QStringList, listed);
    QTemporaryDir files;
    for (const char* name : {"a.pdf", "notizen", "p.kelkey"}) WriteFile(files.filePath(name));
    QString shownLabel;
    int labelCount = 0;
    QStringList shown;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
      shownLabel = types->currentText();
      // Exactly one entry: the whole filter string is a single choice.
      labelCount = types->count();
      dialog->setDirectory(files.path());
      auto* list = dialog->findChild<QAbstractItemView*>("listView");
      const auto names = [list] {
        QStringList result;
        const QModelIndex root = list->rootIndex();
        for (int row = 0; row < list->model()->rowCount(root); ++row) {
          result << list->model()->index(row, 0, root).data().toString();
        }
        result.sort();
        return result;
      };
      // The folder is read in the background.
      (void)QTest::qWaitFor([&] { return names() == listed; });
      shown = names();
      Cancel(dialog);
    });
    // The return value is ignored; only what the dialog showed is checked.
    QtDialogServices().ShowOpenFileDialog(u"Titel", filter.toStdU16String());
    QCOMPARE(shownLabel, label);
    QCOMPARE(labelCount, 1);
    QCOMPARE(shown, listed);
  }

  // While a box or a file dialog is open, the main window must take no clicks or keys, and both
  // must be parented on the window set by SetDialogOwner.
  void mainWindowTakesNoInputWhileABoxIsOpen() {
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* run = window.findChild<QPushButton*>(RunButtonName);
    const QPoint decrypt = window.findChild<QWidget*>(DecryptOptionName)->geometry().center();
    // Counts every click that reaches the run button.
    QSignalSpy runClicks(run, &QPushButton::clicked);
    // Clicks and keys as the window system delivers them, which is where Qt blocks them.
    const auto tryTheWindow = [&] {
      QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, run->geometry().center());
      QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, decrypt);
      QTest::keyClick(window.windowHandle(), Qt::Key_Tab);
    };

    QWidget* owner = nullptr;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      owner = box->parentWidget();
      tryTheWindow();
      box->button(QMessageBox::Ok)->click();
    });
    // A fresh QtDialogServices, not the window's own, still parents its box on the window. The
    // owner comes from SetDialogOwner, not from the instance.
    QCOMPARE(QtDialogServices().ShowMessageBox(MessageOf(MessageId::Aborted)), MessageAnswer::Ok);
    QCOMPARE(owner, &window);

    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      owner = dialog->parentWidget();
      tryTheWindow();
      Cancel(dialog);
    });
    QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*");
    QCOMPARE(owner, &window);

    QCOMPARE(runClicks.count(), 0);
    // Encrypt is still selected, so the click on the decrypt option never arrived. The next check
    // makes sure the Tab key did not put focus on the encrypt option.
    QCOMPARE(window.State().OperationMode, Operation::Encrypt);
    QVERIFY(!window.findChild<QWidget*>(EncryptOptionName)->hasFocus());

    // The same click with nothing open does reach the window.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, decrypt);
    QCOMPARE(window.State().OperationMode, Operation::Decrypt);
    // Cleared so that later tests do not parent dialogs on this window, which is destroyed when
    // the test returns.
    SetDialogOwner(nullptr);
  }

  void runButtonEncryptsThroughTheRealDialogs() {
    QTemporaryDir files;
    const QString source = files.filePath("brief.txt");
    const QString key = files.filePath("p.kelkey");
    const QByteArray plain = "Treffen um acht.";
    // 17 bytes of pad for 16 bytes of text.
    const QByteArray pad = "\x13\x37\x42\x99\x01\xfe\x7f\x80\x55\xaa\x10\x20\x30\x40\x50\x60\x70";
    for (const auto& [path, bytes] : {std::pair{source, plain}, std::pair{key, pad}}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    // What the user does in each dialog as it comes up; the box texts are kept.
    QStringList boxTexts;
    // Presses Yes where the box offers it and OK otherwise, so one step fits the acknowledgements,
    // the question and the completion.
    const auto okBox = [&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box) return Cancel(qobject_cast<QFileDialog*>(widget));
      boxTexts << box->text();
      box->button(box->standardButtons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    };
    // A box met by a pick step is acknowledged like any other box.
    const auto pick = [&](const QString& path) {
      return [&, path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog) return okBox(widget);
        TypeAndOpen(dialog, path);
      };
    };
    // Six steps in order: the source dialog, its acknowledgement, the key dialog, its
    // acknowledgement, the "encrypt now?" question and the completion.
    std::vector<std::function<void(QWidget*)>> steps = {pick(source), okBox, pick(key), okBox, okBox, okBox};
    std::size_t next = 0;
    QTimer driver;
    // Answers the modal widget on top with the next step, as RunThrough does, but takes no action
    // on widgets beyond the steps and does not count them.
    connect(&driver, &QTimer::timeout, [&] {
      QWidget* open = QApplication::activeModalWidget();
      if (open && open->isVisible() && next < steps.size()) steps[next++](open);
    });
    driver.start(10);

    QTest::mouseClick(window.findChild<QPushButton*>(RunButtonName), Qt::LeftButton);
    driver.stop();
    SetDialogOwner(nullptr);

    // All six steps were used, so every expected dialog came up.
    QCOMPARE(next, steps.size());
    // A key without room for a seal: the encrypted file alone to send, and the key never with it.
    const QString done = "\n... verschlüsseln fertig.\n\nSenden Sie " + QFileInfo(source).fileName() +
                         ".kelvaris. Den Schlüssel " + QFileInfo(key).fileName() +
                         " geben Sie nie mit ihr weiter, sondern auf einem anderen Weg.";
    QCOMPARE(boxTexts,
             (QStringList{"Sie haben die folgende Datei ausgewählt:\n" + source,
                          "Sie haben den folgenden Schlüssel ausgewählt:\n" + key, "Jetzt verschlüsseln?", done}));
    QFile encrypted(source + ".kelvaris");
    QVERIFY(encrypted.open(QIODevice::ReadOnly));
    const QByteArray written = encrypted.readAll();
    QCOMPARE(written.size(), plain.size());
    // Each written byte XORed with the pad byte at the same position must give back the plain
    // byte.
    for (int i = 0; i < plain.size(); ++i) QCOMPARE(char(written[i] ^ pad[i]), plain[i]);
  }

  // A file without a seal is decrypted only after Yes to the question about it, whose default is
  // No: Enter there writes nothing. A sealed one is checked and not asked about.
  void runButtonDecryptsAFileWithoutASealOnlyAfterYes_data() {
    // Each row gives whether the file has a seal, whether the no-seal question is answered with
    // Enter, the boxes after "decrypt now?", and whether the plain file should appear.
    QTest::addColumn<bool>("sealed");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QStringList>("last");
    QTest::addColumn<bool>("decrypted");
    const QString noSeal =
        "Information: Die Datei hat kein Siegel. Ohne Siegel ist nicht geprüft, ob Schlüssel und "
        "Datei zusammengehören und die Datei unverändert ist.\n\nTrotzdem entschlüsseln?";
    QTest::newRow("sealed") << true << false
                            << QStringList{"Information: \n... entschlüsseln fertig.\n\nSiegel geprüft: Schlüssel und "
                                           "Datei gehören zusammen, die Datei ist unverändert."}
                            << true;
    QTest::newRow("no seal, Yes") << false << false
                                  << QStringList{noSeal,
                                                 "Information: \n... entschlüsseln fertig.\n\nOhne Siegel: Nicht "
                                                 "geprüft, ob Schlüssel und Datei zusammengehören und die Datei "
                                                 "unverändert ist."}
                                  << true;
    // Enter takes the default No, so the flow ends with the abort notice.
    QTest::newRow("no seal, Enter") << false << true << QStringList{noSeal, "Information: ABBRUCH!"} << false;
  }
  void runButtonDecryptsAFileWithoutASealOnlyAfterYes() {
    QFETCH(bool, sealed);
    QFETCH(bool, enter);
    QFETCH(QStringList, last);
    QFETCH(bool, decrypted);
    QTemporaryDir files;
    const QString plain = files.filePath("brief.txt");
    const QString encrypted = plain + ".kelvaris";
    const QString key = files.filePath("p.kelkey");
    // 3000 bytes of data and a pad 32 bytes longer. The sealed row relies on that extra length for
    // TransformFiles to write a seal.
    const QByteArray original = Pattern(3000, 1);
    const QByteArray pad = Pattern(3000 + 32, 2);
    WriteBytes(key, pad);
    if (sealed) {
      WriteBytes(plain, original);
      // Encrypting with SealRole::Write must produce the .kelvaris file and a .siegel file beside
      // it. The plain file is then removed, so only decryption can bring it back.
      QCOMPARE(TransformFiles(plain.toStdU16String(), encrypted.toStdU16String(), key.toStdU16String(), {},
                              EmptyResult::Keep, SealRole::Write),
               PadOutcome::Complete);
      QVERIFY(QFile::exists(encrypted + ".siegel"));
      QVERIFY(QFile::remove(plain));
    } else {
      // The unsealed row writes the ciphertext directly as data XOR pad, with no seal file.
      WriteBytes(encrypted, Xor(original, pad));
    }
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Switches the window to decryption before the run.
    QTest::mouseClick(window.findChild<QWidget*>(DecryptOptionName), Qt::LeftButton);

    Seen seen;
    std::vector<Step> steps = {Pick(encrypted), Press(seen, QMessageBox::Ok), Pick(key), Press(seen, QMessageBox::Ok),
                               Press(seen, QMessageBox::Yes)};
    // Only the unsealed file is asked about; Enter there takes the default.
    if (!sealed) steps.push_back(enter ? PressEnter(seen) : Press(seen, QMessageBox::Yes));
    // Closes the final box, either the completion or the abort notice.
    steps.push_back(Press(seen, QMessageBox::Ok));
    const std::size_t taken = RunThrough(window, steps);
    SetDialogOwner(nullptr);

    QCOMPARE(taken, steps.size());
    QCOMPARE(seen.boxes,
             (QStringList{"Information (entschlüsseln): Sie haben die folgende Datei ausgewählt:\n" + encrypted,
                          "Information (privater Schlüssel): Sie haben den folgenden Schlüssel "
                          "ausgewählt:\n" +
                              key,
                          "Information: Jetzt entschlüsseln?"} +
              last));
    // Only the question about the missing seal has No as its default.
    QCOMPARE(seen.noByDefault, sealed ? QStringList{} : QStringList{last.front().mid(QString("Information: ").size())});
    QCOMPARE(QFile::exists(plain), decrypted);
    if (decrypted) QCOMPARE(ReadBytes(plain), original);
    // Hidden files are counted too, so a leftover temporary file would change the count. Example:
    // sealed and decrypted gives key, ciphertext, seal and plain file, 4 in all; unsealed and
    // refused gives only key and ciphertext, 2.
    QCOMPARE(QDir(files.path()).entryList(QDir::Files | QDir::Hidden).size(), (sealed ? 3 : 2) + (decrypted ? 1 : 0));
  }

  // A key marked as downloaded (user.xdg.origin.url) is used only after Yes to a question naming
  // where from, whose default is No.
  void runButtonUsesADownloadedKeyOnlyAfterYes_data() {
    // Rows: an address in the attribute answered with Yes, the same answered with Enter, and an
    // attribute with no bytes answered with Yes.
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<bool>("enter");
    QTest::addColumn<QString>("address");
    QTest::newRow("an address, Yes") << QByteArray("https://schluessel.example/p.kelkey") << false
                                     << "https://schluessel.example/p.kelkey";
    QTest::newRow("an address, Enter") << QByteArray("https://schluessel.example/p.kelkey") << true
                                       << "https://schluessel.example/p.kelkey";
    QTest::newRow("no address, Yes") << QByteArray() << false << "Adresse unbekannt";
  }
  void runButtonUsesADownloadedKeyOnlyAfterYes() {
    QFETCH(QByteArray, origin);
    QFETCH(bool, enter);
    QFETCH(QString, address);
    QTemporaryDir files;
    const QString source = files.filePath("brief.txt");
    const QString key = files.filePath("p.kelkey");
    WriteBytes(source, Pattern(100, 3));
    // No room for a seal beyond the source's 100 bytes: the completion has no note.
    WriteBytes(key, Pattern(120, 4));
    // setxattr writes the origin attribute onto the key file; the row without an address writes a
    // value of length zero.
    if (::setxattr(QFile::encodeName(key).constData(), "user.xdg.origin.url", origin.constData(), origin.size(), 0) !=
        0) {
      QSKIP(qPrintable("this file system takes no user.xdg.origin.url (" + QString::fromLocal8Bit(strerror(errno)) +
                       "): no key here can be marked as downloaded"));
    }
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    Seen seen;
    std::vector<Step> steps = {Pick(source), Press(seen, QMessageBox::Ok), Pick(key), Press(seen, QMessageBox::Ok)};
    // Enter answers the download question with its default No and ends the run. Yes takes two
    // steps: the download question, then "encrypt now?".
    if (enter) {
      steps.push_back(PressEnter(seen));
    } else {
      steps.push_back(Press(seen, QMessageBox::Yes));
      steps.push_back(Press(seen, QMessageBox::Yes));
    }
    // Closes the last box, either the abort notice or the completion.
    steps.push_back(Press(seen, QMessageBox::Ok));
    const std::size_t taken = RunThrough(window, steps);
    SetDialogOwner(nullptr);

    const QString question = "Dieser Schlüssel wurde aus dem Internet geladen (" + address +
                             "). Wer ihn geliefert hat, kann alles lesen, was damit verschlüsselt ist, und ein Siegel "
                             "dazu passend machen.\n\nTrotzdem verwenden?";
    QCOMPARE(taken, steps.size());
    QCOMPARE(
        seen.boxes,
        (QStringList{"Information (verschlüsseln): Sie haben die folgende Datei ausgewählt:\n" + source,
                     "Information (privater Schlüssel): Sie haben den folgenden Schlüssel "
                     "ausgewählt:\n" +
                         key,
                     "Information: " + question} +
         (enter ? QStringList{"Information: ABBRUCH!"}
                : QStringList{"Information: Jetzt verschlüsseln?",
                              "Information: \n... verschlüsseln fertig.\n\nSenden Sie " + QFileInfo(source).fileName() +
                                  ".kelvaris. Den Schlüssel " + QFileInfo(key).fileName() +
                                  " geben Sie nie mit ihr weiter, sondern auf einem anderen Weg."})));
    // Only the download question had No as its default; "encrypt now?" did not.
    QCOMPARE(seen.noByDefault, QStringList{question});
    QCOMPARE(QFile::exists(source + ".kelvaris"), !enter);
    if (!enter) QCOMPARE(ReadBytes(source + ".kelvaris"), Xor(Pattern(100, 3), Pattern(120, 4)));
  }

  // Encrypting a large pair must show a progress window owned by the main window. Esc there
  // cancels the run and leaves the previous target as it was.
  void runOnALargeFileShowsItsProgressAndEscapeCancelsIt() {
    QTemporaryDir files;
    const QString source = files.filePath("film.mkv");
    const QString key = files.filePath("p.kelkey");
    const QString target = source + ".kelvaris";
    // Sparse files: gigabytes that take no room, and a run that outlasts half a second.
    for (const QString& path : {source, key}) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      // qint64{8} << 30 is 8 GiB. resize extends the file without writing data.
      QVERIFY(file.resize(qint64{8} << 30));
    }
    {
      // A target with known content already exists, so the test can check that a cancelled run
      // leaves it untouched.
      QFile old(target);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("die alte Fassung");
    }
    QtDialogServices dialogs;
    MainWindow window(dialogs);
    SetDialogOwner(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QStringList boxes;
    const auto okBox = [&](QWidget* widget) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box) return Cancel(qobject_cast<QFileDialog*>(widget));
      boxes << box->windowTitle() + ": " + box->text();
      box->button(box->standardButtons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)->click();
    };
    const auto pick = [&](const QString& path) {
      return [&, path](QWidget* widget) {
        auto* dialog = qobject_cast<QFileDialog*>(widget);
        if (!dialog) return okBox(widget);
        TypeAndOpen(dialog, path);
      };
    };
    std::vector<std::function<void(QWidget*)>> steps = {pick(source), okBox, pick(key), okBox, okBox, okBox};
    std::size_t next = 0;
    QString progressTitle, progressCaption, buttonText;
    bool progressOwned = false, buttonFocused = false, escaped = false;
    QTimer driver;
    // Each tick first looks for a visible ProgressWindow under the main window. The first time one
    // shows, its title, caption, owner and button are recorded and Esc goes through the window
    // system. On every other tick, the next step answers the modal widget on top.
    connect(&driver, &QTimer::timeout, [&] {
      auto* progress = window.findChild<ProgressWindow*>();
      if (progress && progress->isVisible() && !escaped) {
        escaped = true;
        progressTitle = progress->windowTitle();
        progressCaption = progress->findChild<QLabel*>(ProgressCaptionLabelName)->text();
        progressOwned = progress->parentWidget() == &window;
        auto* button = progress->findChild<QPushButton*>(CancelButtonName);
        buttonText = button->text();
        // Waits inside the timer slot until the cancel button holds keyboard focus, the place
        // where Esc should land.
        buttonFocused = QTest::qWaitFor([&] { return button->hasFocus(); });
        QTest::keyClick(progress->windowHandle(), Qt::Key_Escape);
        return;
      }
      QWidget* open = QApplication::activeModalWidget();
      if (open && open->isVisible() && next < steps.size()) steps[next++](open);
    });
    driver.start(10);
    // Should Esc never come, the run still ends, and the checks below fail.
    QTimer stopper;
    stopper.setSingleShot(true);
    // Setting PadCancelRequested after 60 s ends a run that Esc did not stop, so the test finishes
    // and fails instead of waiting.
    connect(&stopper, &QTimer::timeout, [] { PadCancelRequested = true; });
    stopper.start(60'000);

    QTest::mouseClick(window.findChild<QPushButton*>(RunButtonName), Qt::LeftButton);
    driver.stop();
    stopper.stop();
    SetDialogOwner(nullptr);

    QVERIFY(escaped);
    QCOMPARE(progressTitle, QString("Bitte warten ..."));
    QCOMPARE(progressCaption, QString("verschlüsseln: film.mkv"));
    QVERIFY(progressOwned);
    QCOMPARE(buttonText, QString("Abbrechen"));
    QVERIFY(buttonFocused);
    // The notice of the cancel, and no completion.
    QCOMPARE(next, steps.size());
    QCOMPARE(boxes,
             (QStringList{"Information (verschlüsseln): Sie haben die folgende Datei ausgewählt:\n" + source,
                          "Information (privater Schlüssel): Sie haben den folgenden Schlüssel ausgewählt:\n" + key,
                          "Information: Jetzt verschlüsseln?", "Information: ABBRUCH!"}));
    // No modal widget is left open once the run has returned.
    QVERIFY(!QApplication::activeModalWidget());
    // The old target as it was, and no temporary file beside it.
    QFile old(target);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("die alte Fassung"));
    // Exactly the three names, so any leftover temporary file or extra output shows up in this
    // list.
    QCOMPARE(QDir(files.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"film.mkv", "film.mkv.kelvaris", "p.kelkey"}));
  }

  // Sets a German locale and installs Qt's translations, then checks Qt's own captions for Yes, No
  // and Open.
  void buttonCaptionsComeInTheUsersLanguage() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    InstallQtTranslations(*qApp);
    QStringList captions;
    WhenOpen<QMessageBox>([&](QMessageBox* box) {
      captions << box->button(QMessageBox::Yes)->text() << box->button(QMessageBox::No)->text();
      box->button(QMessageBox::Yes)->click();
    });
    QCOMPARE(QtDialogServices().ShowMessageBox(MessageOf(MessageId::EncryptionQuestion)), MessageAnswer::Yes);
    // The "&" marks the mnemonic letter of each caption.
    QCOMPARE(captions, (QStringList{"&Ja", "&Nein"}));

    QString openCaption;
    WhenOpen<QFileDialog>([&](QFileDialog* dialog) {
      openCaption = dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open)->text();
      Cancel(dialog);
    });
    QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*");
    QCOMPARE(openCaption, QString("&Öffnen"));

    // Removes and deletes every translator that is a child of the application, then resets the
    // default locale. This undoes the setup at the top of the test.
    for (auto* translator : qApp->findChildren<QTranslator*>()) {
      QApplication::removeTranslator(translator);
      delete translator;
    }
    QLocale::setDefault(QLocale::c());
  }
};

}  // namespace kelvaris

// QTEST_MAIN creates the QApplication that the widgets need and runs each private slot. The moc
// include supplies the Q_OBJECT code for the class defined in this file.
QTEST_MAIN(kelvaris::QtDialogServicesTest)
#include "QtDialogServicesTest.moc"
