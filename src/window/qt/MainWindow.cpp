#include "window/qt/MainWindow.h"

#include <qdrawutil.h>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <string>
#include <vector>

#include "flows/HandedFiles.h"
#include "flows/RunSelectedOperation.h"
#include "window/BuildInfo.h"
#include "window/ButtonPicture.h"
#include "window/LinkButtonTexts.h"
#include "window/qt/ButtonPictureImage.h"
#include "window/qt/DialogFolder.h"
#include "window/qt/HandedPaths.h"
#include "window/qt/ImageButton.h"
#include "window/qt/WebPage.h"

namespace kelvaris {
namespace {

constexpr char WindowTitle[] = "Kelvaris - die perfekte Verschlüsselung";
const QColor BackgroundColour(240, 240, 240);
const QColor TitleColour(255, 0, 0);
const QColor PromptColour(0, 0, 0);

constexpr char PreferredFace[] = "Arial Rounded MT Bold";
// Rounded like the preferred face; its bold cut comes closest in weight and width.
constexpr char RoundedSubstituteFace[] = "Quicksand";

QFont MakeFont(int points) {
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  if (QFontDatabase::hasFamily(PreferredFace)) {
    font.setFamily(PreferredFace);
  } else if (QFontDatabase::hasFamily(RoundedSubstituteFace)) {
    font.setFamily(RoundedSubstituteFace);
    font.setWeight(QFont::Bold);
  }
  font.setPointSize(points);
  return font;
}

// The desktop's font may be wider than the small boxes of the two labels were drawn for;
// shrink it until the text fits rather than cutting the text off.
QFont FittedFont(QFont font, const QString& text, int width) {
  while (QFontMetrics(font).horizontalAdvance(text) > width && font.pointSizeF() > 6.0) {
    font.setPointSizeF(font.pointSizeF() - 0.5);
  }
  return font;
}

// A group frame as the classic desktop draws it: an etched outline, its top edge half a
// text line down, nothing filled, so the window's background shows through.
class GroupFrame : public QGroupBox {
 public:
  explicit GroupFrame(QWidget* parent) : QGroupBox(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const int top = fontMetrics().height() / 2 - 1;
    qDrawShadeRect(&painter, rect().adjusted(0, top, 0, 0), palette(), true, 1, 0);
  }
};

// A plain QWidget counts as a client area; this one is a top-level window, which screen
// readers announce by its title.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object) {
  if (className != QLatin1String(MainWindow::staticMetaObject.className()) || !object->isWidgetType()) return nullptr;
  return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
}

void NameForScreenReaders(QWidget* control, const char16_t* name, const char16_t* description) {
  control->setAccessibleName(QString::fromUtf16(name));
  control->setAccessibleDescription(QString::fromUtf16(description));
}

void Fill(QWidget* widget, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect box, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(alignment);
  label->setGeometry(box);
  return label;
}

// The local files of a drag, or none when anything in it is not a local file (text, a web address).
QStringList DroppedFiles(const QMimeData* data) {
  if (!data || !data->hasUrls()) return {};
  QStringList paths;
  for (const QUrl& url : data->urls()) {
    const QString path = LocalPathOf(url);
    if (path.isEmpty()) return {};
    paths.append(path);
  }
  return paths;
}

}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint) {
  setObjectName("MainWindow");
  QAccessible::installFactory(MainWindowAccessible);
  setWindowTitle(WindowTitle);
  setFixedSize(ClientWidth, ClientHeight);
  Fill(this, BackgroundColour);
  // Tips show also while another program is active.
  setAttribute(Qt::WA_AlwaysShowToolTips);

  createFonts();
  createLabels();
  createOptions();
  createButtons();
  createFrames();
  connectControls();

  installEventFilter(this);
  setAcceptDrops(true);

  // Holding the focus itself keeps Qt from handing it to the first control on activation.
  setFocus(Qt::OtherFocusReason);
}

void MainWindow::CentreOnPrimaryScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect screenArea = screen->geometry();
  const QSize outer = frameGeometry().size();
  move(screenArea.x() + (screenArea.width() - std::min(outer.width(), screenArea.width())) / 2,
       screenArea.y() + (screenArea.height() - std::min(outer.height(), screenArea.height())) / 2);
}

void MainWindow::createFonts() {
  textFont_ = MakeFont(10);
  runFont_ = MakeFont(12);
  titleFont_ = MakeFont(22);
}

void MainWindow::createLabels() {
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);

  titleLabel_ = MakeLabel(this, TitleLabelName, "Kelvaris", {70, 6, 150, 40}, Qt::AlignHCenter | Qt::AlignTop);
  Fill(titleLabel_, buttonFace);
  QPalette titlePalette = titleLabel_->palette();
  titlePalette.setColor(QPalette::WindowText, TitleColour);
  titleLabel_->setPalette(titlePalette);
  titleLabel_->setFont(titleFont_);

  promptLabel_ = MakeLabel(this, PromptLabelName, "Bitte treffen Sie eine Wahl:", {20, 55, 250, 20},
                           Qt::AlignHCenter | Qt::AlignTop);
  Fill(promptLabel_, BackgroundColour);
  QPalette promptPalette = promptLabel_->palette();
  promptPalette.setColor(QPalette::WindowText, PromptColour);
  promptLabel_->setPalette(promptPalette);
  promptLabel_->setFont(textFont_);

  const auto version = QString::fromUtf16(VersionText);
  versionLabel_ = MakeLabel(this, VersionLabelName, version, {12, 32, 40, 20}, Qt::AlignLeft | Qt::AlignTop);
  versionLabel_->setFont(FittedFont(QApplication::font(), version, 40));
  Fill(versionLabel_, buttonFace);

  const auto release = QString::fromUtf16(ReleaseText);
  releaseLabel_ = MakeLabel(this, ReleaseLabelName, release, {220, 32, 70, 20}, Qt::AlignLeft | Qt::AlignTop);
  releaseLabel_->setFont(FittedFont(QApplication::font(), release, 70));
  Fill(releaseLabel_, buttonFace);
}

void MainWindow::createOptions() {
  const QColor buttonFace = QApplication::palette().color(QPalette::Button);

  encryptOption_ = new QRadioButton("Verschlüsseln", this);
  encryptOption_->setObjectName(EncryptOptionName);
  encryptOption_->setGeometry(30, 85, 120, 20);
  encryptOption_->setFont(textFont_);
  encryptOption_->setToolTip("Wählen Sie hier die Verschlüsselung aus.");
  encryptOption_->setChecked(true);
  Fill(encryptOption_, buttonFace);

  decryptOption_ = new QRadioButton("Entschlüsseln", this);
  decryptOption_->setObjectName(DecryptOptionName);
  decryptOption_->setGeometry(150, 85, 115, 20);
  decryptOption_->setFont(textFont_);
  decryptOption_->setToolTip("Wählen Sie hier die Entschlüsselung aus.");
  Fill(decryptOption_, buttonFace);
}

void MainWindow::createButtons() {
  keysLinkButton_ = new ImageButton(ButtonPictureImage(GearPictureData()), this);
  keysLinkButton_->setObjectName(KeysLinkButtonName);
  keysLinkButton_->setGeometry(20, 117, 50, 50);
  keysLinkButton_->setToolTip(QString::fromUtf16(KeysLinkButtonTooltip));
  NameForScreenReaders(keysLinkButton_, KeysLinkButtonAccessibleName, KeysLinkButtonTooltip);

  helpLinkButton_ = new ImageButton(ButtonPictureImage(QuestionMarkPictureData()), this);
  helpLinkButton_->setObjectName(HelpLinkButtonName);
  helpLinkButton_->setGeometry(220, 117, 50, 50);
  helpLinkButton_->setToolTip(QString::fromUtf16(HelpLinkButtonTooltip));
  NameForScreenReaders(helpLinkButton_, HelpLinkButtonAccessibleName, HelpLinkButtonTooltip);

  runButton_ = new QPushButton("Ausführen", this);
  runButton_->setObjectName(RunButtonName);
  runButton_->setGeometry(80, 117, 130, 50);
  runButton_->setToolTip("Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien.");
  runButton_->setFont(runFont_);

  tabStops_ = {encryptOption_, decryptOption_, keysLinkButton_, helpLinkButton_, runButton_};
  for (QWidget* stop : tabStops_) {
    stop->setFocusPolicy(Qt::StrongFocus);
    stop->installEventFilter(this);
  }
  for (QPushButton* button :
       {static_cast<QPushButton*>(keysLinkButton_), static_cast<QPushButton*>(helpLinkButton_), runButton_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
}

void MainWindow::createFrames() {
  modeFrame_ = new GroupFrame(this);
  modeFrame_->setObjectName(ModeFrameName);
  modeFrame_->setGeometry(20, 70, 250, 40);

  outerFrame_ = new GroupFrame(this);
  outerFrame_->setObjectName(OuterFrameName);
  outerFrame_->setGeometry(10, 40, 270, 137);

  // Created last and lying beneath every other control, as siblings rather than parents.
  for (QGroupBox* frame : {modeFrame_, outerFrame_}) {
    frame->setFocusPolicy(Qt::NoFocus);
    frame->lower();
  }
}

void MainWindow::connectControls() {
  connect(encryptOption_, &QRadioButton::clicked, this, &MainWindow::selectEncryption);
  connect(decryptOption_, &QRadioButton::clicked, this, &MainWindow::selectDecryption);
  connect(keysLinkButton_, &QPushButton::clicked, this, &MainWindow::openKeysPage);
  connect(helpLinkButton_, &QPushButton::clicked, this, &MainWindow::openHelpPage);
  connect(runButton_, &QPushButton::clicked, this, &MainWindow::runSelectedOperation);
}

// The option buttons set the mode from which one reported, not from their checked state.
void MainWindow::selectEncryption() { state_.OperationMode = Operation::Encrypt; }
void MainWindow::selectDecryption() { state_.OperationMode = Operation::Decrypt; }
void MainWindow::openKeysPage() { OpenWebPage(KeysPageAddress); }
void MainWindow::openHelpPage() { OpenWebPage(HelpPageAddress); }

void MainWindow::runSelectedOperation() {
  const bool handedFilesDue = busy_;
  busy_ = true;
  RunSelectedOperation(state_);
  busy_ = handedFilesDue;
}

bool MainWindow::OpenFiles(const QStringList& paths) {
  if (busy_ || paths.isEmpty()) return false;
  busy_ = true;
  // Never inside the caller: a drop's source is released at once, a start shows the window first.
  QTimer::singleShot(0, this, [this, paths] { runHandedFiles(paths); });
  return true;
}

void MainWindow::runHandedFiles(const QStringList& paths) {
  std::vector<std::u16string> files;
  for (const QString& path : paths) files.push_back(path.toStdU16String());
  RunHandedFiles(state_, files, [this](Operation mode, std::u16string_view path) {
    // The key dialog then opens beside the handed file.
    SetDialogFolderBeside(QString::fromStdU16String(std::u16string(path)));
    selectOption(mode);
  });
  busy_ = false;
}

void MainWindow::selectOption(Operation mode) {
  (mode == Operation::Decrypt ? decryptOption_ : encryptOption_)->setChecked(true);
}

// Only local files, and only while no sequence is under way; otherwise the cursor shows the refusal.
void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!busy_ && !DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (!busy_ && !DroppedFiles(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  if (OpenFiles(DroppedFiles(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

// The window manager adds its frame after the window is shown; centre again, once, when
// the frame is known, so the frame and not just the client area sits in the middle.
void MainWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (!centredWithFrame_ && frameGeometry().size() != size()) {
    centredWithFrame_ = true;
    CentreOnPrimaryScreen();
  }
}

// Tab and Shift+Tab walk exactly the five stops and wrap; from no focused stop they
// start at the first or the last.
bool MainWindow::focusNextPrevChild(bool next) {
  const auto count = static_cast<int>(tabStops_.size());
  const auto current = std::find(tabStops_.begin(), tabStops_.end(), focusWidget());
  int index = 0;
  if (current == tabStops_.end()) {
    index = next ? 0 : count - 1;
  } else {
    index = static_cast<int>(current - tabStops_.begin());
    index = (index + (next ? 1 : count - 1)) % count;
  }
  for (int step = 0; step < count; ++step) {
    QWidget* stop = tabStops_[static_cast<std::size_t>(index)];
    if (stop->isEnabled() && stop->isVisible()) {
      stop->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
    index = (index + (next ? 1 : count - 1)) % count;
  }
  return false;
}

// Focus rectangles show once the keyboard is used (Tab, or Ctrl, Shift or Alt held) and
// hide again when the window loses activation; the focus itself stays where it was.
void MainWindow::showFocusCues(bool shown) {
  if (testAttribute(Qt::WA_KeyboardFocusChange) == shown) return;
  setAttribute(Qt::WA_KeyboardFocusChange, shown);
  if (QWidget* focused = focusWidget()) focused->update();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && !isActiveWindow()) showFocusCues(false);
}

// Only Tab, Shift+Tab and Space act; Qt would otherwise move the focus with the arrow keys
// (checking option buttons on the way) and let Enter press a button.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) showFocusCues(true);
    switch (key->key()) {
      case Qt::Key_Up:
      case Qt::Key_Down:
      case Qt::Key_Left:
      case Qt::Key_Right:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape:
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kelvaris
