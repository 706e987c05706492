#include "window/qt/ProgressWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "flows/ProgressText.h"

namespace kelvaris {
namespace {

QString ToQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The widest line the window has to hold without growing.
constexpr std::u16string_view WidestProgressText = u"99 % – 999 GB von 999 GB – 999 MB/s – noch mehr als 999 h";

bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::ToolTip:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

ProgressWindow::ProgressWindow(QWidget* owner, const QString& caption)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(ProgressWindowName);
  setWindowTitle(ToQString(ProgressTitle));
  createLabels(caption);
  createBar();
  // A screen reader names the bar by the line above it, in full even when that is shortened.
  bar_->setAccessibleName(caption);
  createButton();
  createLayout();
}

void ProgressWindow::createLabels(const QString& caption) {
  const int width = fontMetrics().horizontalAdvance(ToQString(WidestProgressText));
  captionLabel_ = new QLabel(this);
  captionLabel_->setObjectName(ProgressCaptionLabelName);
  captionLabel_->setTextFormat(Qt::PlainText);
  // A long file name is shortened in the middle rather than widening the window.
  captionLabel_->setText(fontMetrics().elidedText(caption, Qt::ElideMiddle, width));
  captionLabel_->setFixedWidth(width);

  textLabel_ = new QLabel(this);
  textLabel_->setObjectName(ProgressTextLabelName);
  textLabel_->setTextFormat(Qt::PlainText);
  // Empty until the first report, yet sized for its line from the start.
  textLabel_->setFixedSize(width, fontMetrics().height());
}

void ProgressWindow::createBar() {
  bar_ = new QProgressBar(this);
  bar_->setObjectName(ProgressBarName);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  // The line below says the percentage.
  bar_->setTextVisible(false);
}

void ProgressWindow::createButton() {
  cancelButton_ = new QPushButton(ToQString(CancelButtonText), this);
  cancelButton_->setObjectName(CancelButtonName);
  cancelButton_->setAutoDefault(true);
  cancelButton_->setDefault(true);
  cancelButton_->setFocus(Qt::OtherFocusReason);
  connect(cancelButton_, &QPushButton::clicked, this, &ProgressWindow::cancelRequested);
}

void ProgressWindow::createLayout() {
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(cancelButton_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(captionLabel_);
  layout->addWidget(bar_);
  layout->addWidget(textLabel_);
  layout->addLayout(buttonRow);
  setFixedSize(sizeHint());
}

void ProgressWindow::ShowProgress(std::int64_t done, std::int64_t total, double elapsedSeconds) {
  // Nothing is known before the transform's first report.
  if (total <= 0) return;
  bar_->setValue(ProgressPercent(done, total));
  textLabel_->setText(ToQString(ProgressText(done, total, elapsedSeconds)));
}

void ProgressWindow::reject() { emit cancelRequested(); }

namespace {

// One run of the long work on a thread of its own, with this thread's event loop going on
// meanwhile. While it lasts, the owner takes no input, and a close of it is held back.
//
// The owner is kept from input here rather than by disabling it (a disabled window greys
// out, and a short run must look as it always did) or by making the progress window modal
// in Qt's sense: Qt drops a window manager's close request to a window that a modal window
// blocks, and a close of the owner must always reach the run. So the progress window is
// modal by this filter's hand: the owner's input is dropped, and its activation is passed on.
class BackgroundRun : public QObject {
 public:
  BackgroundRun(QWidget* owner, QString caption);
  ~BackgroundRun() override;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  BackgroundRunResult Run(const ProgressWork& work);
  void WaitForEnd(int maxMilliseconds);

  static inline BackgroundRun* CurrentRun = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool BelongsToOwner(QObject* watched) const;
  void ownerCloseRequested();
  void showWindow();
  void showProgress();

  QPointer<QWidget> owner_;
  QString caption_;

  // Written by the worker, read on this thread.
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{0};
  std::atomic<bool> finished_{false};

  QEventLoop loop_;
  QElapsedTimer clock_;
  QTimer delay_;
  QTimer updates_;
  std::unique_ptr<ProgressWindow> window_;
  bool closeRequested_ = false;
};

BackgroundRun::BackgroundRun(QWidget* owner, QString caption) : owner_(owner), caption_(std::move(caption)) {
  delay_.setSingleShot(true);
  delay_.setInterval(ProgressDelayMilliseconds);
  connect(&delay_, &QTimer::timeout, this, &BackgroundRun::showWindow);
  updates_.setInterval(ProgressUpdateMilliseconds);
  connect(&updates_, &QTimer::timeout, this, &BackgroundRun::showProgress);
  if (owner_) QCoreApplication::instance()->installEventFilter(this);
}

BackgroundRun::~BackgroundRun() { QCoreApplication::instance()->removeEventFilter(this); }

BackgroundRunResult BackgroundRun::Run(const ProgressWork& work) {
  PadCancelRequested = false;
  PadOutcome outcome = PadOutcome::Cancelled;
  clock_.start();
  std::thread worker([&] {
    // Whatever the work throws ends the run as a failure; its files are closed and its
    // temporary file removed on the way out.
    try {
      outcome = work([this](std::int64_t done, std::int64_t total) {
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
      });
    } catch (...) {
      outcome = PadOutcome::TargetIncomplete;
    }
    finished_ = true;
    QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
  });
  CurrentRun = this;
  delay_.start();
  loop_.exec();
  // Left early only when the program is told to quit: stop the run and wait for its cleanup.
  if (!finished_) PadCancelRequested = true;
  worker.join();
  CurrentRun = nullptr;
  window_.reset();
  return {outcome, closeRequested_};
}

void BackgroundRun::WaitForEnd(int maxMilliseconds) {
  PadCancelRequested = true;
  QElapsedTimer waited;
  waited.start();
  while (!finished_ && waited.elapsed() < maxMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool BackgroundRun::eventFilter(QObject* watched, QEvent* event) {
  if (!owner_) return false;
  if (watched == owner_) {
    if (event->type() == QEvent::Close) {
      event->ignore();
      ownerCloseRequested();
      return true;
    }
    // Activation goes to the progress window, as to a modal box; once the owner's own
    // activation is through.
    if (event->type() == QEvent::WindowActivate && window_ && window_->isVisible()) {
      QTimer::singleShot(0, window_.get(), [window = window_.get()] { window->activateWindow(); });
    }
  }
  return IsInput(event->type()) && BelongsToOwner(watched);
}

// Input reaches the owner's window from the window system, before Qt moves the focus for a
// click, and some reaches its controls directly.
bool BackgroundRun::BelongsToOwner(QObject* watched) const {
  if (watched == owner_->windowHandle()) return true;
  return watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == owner_;
}

void BackgroundRun::ownerCloseRequested() {
  if (closeRequested_) return;
  closeRequested_ = true;
  PadCancelRequested = true;
  if (window_) window_->hide();
}

void BackgroundRun::showWindow() {
  if (finished_ || closeRequested_) return;
  window_ = std::make_unique<ProgressWindow>(owner_, caption_);
  connect(window_.get(), &ProgressWindow::cancelRequested, this, [] { PadCancelRequested = true; });
  showProgress();
  window_->show();
  updates_.start();
}

void BackgroundRun::showProgress() {
  if (!window_) return;
  window_->ShowProgress(done_.load(std::memory_order_relaxed), total_.load(std::memory_order_relaxed),
                        static_cast<double>(clock_.elapsed()) / 1000);
}

}  // namespace

BackgroundRunResult RunInBackground(QWidget* owner, const QString& caption, const ProgressWork& work) {
  BackgroundRun run(owner, caption);
  return run.Run(work);
}

void WaitForRunEnd(int maxMilliseconds) {
  if (BackgroundRun::CurrentRun) BackgroundRun::CurrentRun->WaitForEnd(maxMilliseconds);
}

}  // namespace kelvaris
