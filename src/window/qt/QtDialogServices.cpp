#include "window/qt/QtDialogServices.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QTranslator>

#include "services/DialogServices.h"
#include "window/qt/DialogFolder.h"
#include "window/qt/ProgressWindow.h"

namespace kelvaris {
namespace {

QPointer<QWidget> DialogOwner;
// Inside what a session manager waits for a program to save its data.
constexpr int ExitWaitMilliseconds = 4000;
// Set when the owner was closed during a run: the run's sequence ends without another box.
bool OwnerClosing = false;

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string ToU16(const QString& text) { return text.toStdU16String(); }

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Question:
    case MessageKind::Caution:
      return QMessageBox::Question;
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Information:
      return QMessageBox::Information;
    case MessageKind::Error:
      return QMessageBox::Critical;
    case MessageKind::Plain:
      break;
  }
  return QMessageBox::NoIcon;
}

// Qt's own dialog, not the desktop's: it keeps the typed-name and folder rules below the
// same on every desktop, and Qt's translations give it the user's language.
class OpenFileDialog : public QFileDialog {
 public:
  OpenFileDialog(QWidget* owner, const QString& title) : QFileDialog(owner, title) {}

  QString ChosenPath() const { return chosenPath_; }

  void accept() override {
    auto* nameEdit = findChild<QLineEdit*>("fileNameEdit");
    if (!nameEdit) return QFileDialog::accept();
    // Taken as typed: a name may well begin or end with a blank.
    if (nameEdit->text().isEmpty()) return;
    const QFileInfo chosen(PathInNameField(nameEdit->text()));
    if (chosen.isDir()) {
      setDirectory(chosen.absoluteFilePath());
      nameEdit->clear();
      // Folder selections left from the typing would otherwise keep Open disabled for the
      // name typed next.
      for (auto* view : findChildren<QAbstractItemView*>()) view->clearSelection();
      return;
    }
    if (!chosen.absoluteDir().exists()) {
      QMessageBox::warning(this, windowTitle(),
                           QCoreApplication::translate("QFileDialog",
                                                       "%1\nDirectory not found.\nPlease verify the "
                                                       "correct directory name was given.")
                               .arg(chosen.absolutePath()));
      return;
    }
    chosenPath_ = chosen.absoluteFilePath();
    QDialog::accept();
  }

 private:
  // The name field holds what the user typed or clicked, and it decides. Qt's own reading
  // prefers the list's selection, which keeps every folder selected on the way while a full
  // path is typed letter by letter, and would open the first of them instead.
  QString PathInNameField(QString text) const {
    if (text == "~" || text.startsWith("~/")) text.replace(0, 1, QDir::homePath());
    if (QDir::isAbsolutePath(text)) return text;
    // A file found while its full path was typed is selected and its bare name written to
    // the field; it may lie in another folder than the one shown.
    for (const QString& selected : selectedFiles()) {
      const QFileInfo file(selected);
      if (!file.isDir() && file.fileName() == text) return file.absoluteFilePath();
    }
    return directory().absoluteFilePath(text);
  }

 private:
  QString chosenPath_;
};

// "label|pattern": the label is shown as it is; "*.*" means every file, as on Windows.
QString NameFilter(std::u16string_view filter) {
  const auto bar = filter.find(u'|');
  const QString label = ToQString(filter.substr(0, bar));
  QString pattern = bar == std::u16string_view::npos ? QString("*") : ToQString(filter.substr(bar + 1));
  if (pattern == "*.*") pattern = "*";
  return label + " (" + pattern + ")";
}

}  // namespace

void SetDialogOwner(QWidget* owner) {
  DialogOwner = owner;
  OwnerClosing = false;
}

void CloseForStop() {
  OwnerClosing = true;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (dialog && dialog->isVisible() && !qobject_cast<ProgressWindow*>(dialog)) dialog->done(QDialog::Rejected);
  }
  // During a run the close cancels it and is held back until the run has ended.
  if (DialogOwner) DialogOwner->close();
}

void EndRunBeforeExit() { WaitForRunEnd(ExitWaitMilliseconds); }

void InstallQtTranslations(QApplication& application) {
  auto* translator = new QTranslator(&application);
  if (translator->load(QLocale(), "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(translator);
  } else {
    delete translator;
  }
}

std::u16string QtDialogServices::ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) {
  if (OwnerClosing) return {};
  OpenFileDialog dialog(DialogOwner, ToQString(title));
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(NameFilter(filter));
  if (!DialogFolder().isEmpty()) dialog.setDirectory(DialogFolder());

  const bool accepted = dialog.exec() == QDialog::Accepted;
  if (accepted) {
    SetDialogFolderBeside(dialog.ChosenPath());
  } else {
    SetDialogFolder(dialog.directory().absolutePath());
  }
  if (!accepted || OwnerClosing) return {};

  const QString path = QDir::toNativeSeparators(dialog.ChosenPath());
  if (static_cast<std::size_t>(path.size()) > MaxPathCharacters) return {};
  return ToU16(path);
}

std::u16string QtDialogServices::ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                                    std::u16string_view proposedPath) {
  if (OwnerClosing) return {};
  QFileDialog dialog(DialogOwner, ToQString(title));
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  // The key is never written over a file: the refusal comes after, with the file unchanged.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilter(NameFilter(filter));
  const QString proposed = ToQString(proposedPath);
  const qsizetype slash = proposed.lastIndexOf(u'/');
  // The key goes beside the file the kernel opened, also where a link and ".." led to it.
  if (slash >= 0) dialog.setDirectory(ResolvedFolder(slash == 0 ? QString("/") : proposed.left(slash)));
  dialog.selectFile(proposed.mid(slash + 1));

  if (dialog.exec() != QDialog::Accepted || OwnerClosing) return {};
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return {};
  SetDialogFolderBeside(chosen.first());
  return ToU16(QDir::toNativeSeparators(chosen.first()));
}

MessageAnswer QtDialogServices::ShowMessageBox(const Message& message) {
  if (OwnerClosing) return MessageAnswer::None;

  const bool question = IsQuestion(message.kind);
  const QMessageBox::StandardButtons buttons = question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
  QMessageBox box(IconOf(message.kind), ToQString(message.title), ToQString(message.text), buttons, DialogOwner);
  if (message.kind == MessageKind::Caution) box.setDefaultButton(QMessageBox::No);
  box.setWindowModality(Qt::ApplicationModal);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  if (OwnerClosing) return MessageAnswer::None;
  // Esc and the close button count as the escape button: OK on an OK box, No on a question.
  switch (box.standardButton(box.clickedButton())) {
    case QMessageBox::Yes:
      return MessageAnswer::Yes;
    case QMessageBox::No:
      return MessageAnswer::No;
    case QMessageBox::Ok:
      return MessageAnswer::Ok;
    default:
      return question ? MessageAnswer::No : MessageAnswer::Ok;
  }
}

PadOutcome QtDialogServices::RunWithProgress(std::u16string_view caption, const ProgressWork& work) {
  const BackgroundRunResult run = RunInBackground(DialogOwner, ToQString(caption), work);
  if (run.ownerCloseRequested && DialogOwner) {
    // The run was cancelled for the close; the window closes as usual once the sequence is over.
    OwnerClosing = true;
    QMetaObject::invokeMethod(DialogOwner, &QWidget::close, Qt::QueuedConnection);
  }
  return run.outcome;
}

}  // namespace kelvaris
