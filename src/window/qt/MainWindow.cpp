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
#include "window/MainWindowLayout.h"
#include "window/qt/ButtonPictureImage.h"
#include "window/qt/DialogFolder.h"
#include "window/qt/HandedPaths.h"
#include "window/qt/ImageButton.h"
#include "window/qt/WebPage.h"

namespace kelvaris {
namespace {

// Rounded like the window's face; its bold cut comes closest in weight and width.
constexpr char RoundedSubstituteFace[] = "Quicksand";

QString Text(const char16_t* text) { return QString::fromUtf16(text); }

QColor ColourOf(Colour colour) { return QColor(colour.red, colour.green, colour.blue); }

QFont MakeFont(ControlFont size) {
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  if (const QString face = Text(MainWindowFontFace); QFontDatabase::hasFamily(face)) {
    font.setFamily(face);
  } else if (QFontDatabase::hasFamily(RoundedSubstituteFace)) {
    font.setFamily(RoundedSubstituteFace);
    font.setWeight(QFont::Bold);
  }
  font.setPointSize(PointsOf(size));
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

void Fill(QWidget* widget, const QColor& background) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, background);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

// The control as the shared layout places it: name, place, tooltip, screen-reader name and colours.
template <typename Control>
Control* Place(Control* control, const char* name, ControlId id) {
  const ControlLayout& layout = LayoutOf(id);
  control->setObjectName(name);
  control->setGeometry(layout.x, layout.y, layout.width, layout.height);
  if (layout.tooltip) control->setToolTip(Text(layout.tooltip));
  if (layout.accessibleName) {
    control->setAccessibleName(Text(layout.accessibleName));
    control->setAccessibleDescription(Text(layout.tooltip));
  }
  if (layout.textColour) {
    QPalette palette = control->palette();
    palette.setColor(QPalette::WindowText, ColourOf(*layout.textColour));
    control->setPalette(palette);
  }
  if (layout.background == ControlBackground::Window) {
    Fill(control, ColourOf(MainWindowBackground));
  } else if (layout.background == ControlBackground::ButtonFace) {
    Fill(control, QApplication::palette().color(QPalette::Button));
  }
  return control;
}

QLabel* MakeLabel(QWidget* parent, const char* name, ControlId id) {
  const ControlLayout& layout = LayoutOf(id);
  auto* label = new QLabel(Text(layout.text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment((layout.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
  return Place(label, name, id);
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

MainWindow::MainWindow(DialogServices& dialogs)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      dialogs_(dialogs) {
  setObjectName("MainWindow");
  QAccessible::installFactory(MainWindowAccessible);
  setWindowTitle(Text(MainWindowTitle));
  setFixedSize(MainWindowClientWidth, MainWindowClientHeight);
  Fill(this, ColourOf(MainWindowBackground));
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
  textFont_ = MakeFont(ControlFont::Text);
  runFont_ = MakeFont(ControlFont::Run);
  titleFont_ = MakeFont(ControlFont::Title);
}

// The desktop's font stays where the layout asks for it.
void MainWindow::applyFont(QWidget* control, ControlId id) const {
  switch (LayoutOf(id).font) {
    case ControlFont::Text:
      control->setFont(textFont_);
      break;
    case ControlFont::Run:
      control->setFont(runFont_);
      break;
    case ControlFont::Title:
      control->setFont(titleFont_);
      break;
    case ControlFont::Desktop:
      break;
  }
}

void MainWindow::createLabels() {
  titleLabel_ = MakeLabel(this, TitleLabelName, TitleLabel);
  applyFont(titleLabel_, TitleLabel);

  promptLabel_ = MakeLabel(this, PromptLabelName, PromptLabel);
  applyFont(promptLabel_, PromptLabel);

  // In the desktop's font, shrunk where it is wider than the small boxes were drawn for.
  versionLabel_ = MakeLabel(this, VersionLabelName, VersionLabel);
  versionLabel_->setFont(FittedFont(QApplication::font(), versionLabel_->text(), LayoutOf(VersionLabel).width));

  releaseLabel_ = MakeLabel(this, ReleaseLabelName, ReleaseLabel);
  releaseLabel_->setFont(FittedFont(QApplication::font(), releaseLabel_->text(), LayoutOf(ReleaseLabel).width));
}

void MainWindow::createOptions() {
  encryptOption_ = Place(new QRadioButton(Text(LayoutOf(EncryptOption).text), this), EncryptOptionName, EncryptOption);
  applyFont(encryptOption_, EncryptOption);
  encryptOption_->setChecked(true);

  decryptOption_ = Place(new QRadioButton(Text(LayoutOf(DecryptOption).text), this), DecryptOptionName, DecryptOption);
  applyFont(decryptOption_, DecryptOption);
}

void MainWindow::createButtons() {
  keysLinkButton_ =
      Place(new ImageButton(ButtonPictureImage(GearPictureData()), this), KeysLinkButtonName, KeysLinkButton);
  helpLinkButton_ =
      Place(new ImageButton(ButtonPictureImage(QuestionMarkPictureData()), this), HelpLinkButtonName, HelpLinkButton);

  runButton_ = Place(new QPushButton(Text(LayoutOf(RunButton).text), this), RunButtonName, RunButton);
  applyFont(runButton_, RunButton);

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
  modeFrame_ = Place(new GroupFrame(this), ModeFrameName, ModeFrame);
  outerFrame_ = Place(new GroupFrame(this), OuterFrameName, OuterFrame);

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
  RunSelectedOperation(state_, dialogs_);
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
  std::vector<HandedFile> files;
  for (const QString& path : paths) files.push_back(path.toStdU16String());
  RunHandedFiles(state_, dialogs_, files, [this](Operation mode, std::u16string_view path) {
    // The key dialog then opens beside the handed file.
    SetDialogFolderBesideHandedFile(QString::fromStdU16String(std::u16string(path)));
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
