// The Qt RunWithProgress with the real progress window, over a stand-in for the transform
// that runs until the test lets it end: what the window shows, every way of cancelling,
// the main window answering but taking no input meanwhile, and closing it during a run.
#include "window/qt/ProgressWindow.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <thread>

#include "flows/ProgressText.h"
#include "flows/RunSelectedOperation.h"
#include "services/DialogServices.h"
#include "window/qt/MainWindow.h"
#include "window/qt/QtDialogServices.h"

namespace kelvaris {
namespace {

using namespace std::chrono_literals;

constexpr std::u16string_view Caption = u"verschlüsseln: Bericht März.pdf";

// Stands in for the transform: reports `done` of `Total` again and again and, like the
// transform, stops between steps once a cancel is requested. It ends only when the test
// says so, or after half a minute, so that a broken test fails instead of hanging.
class HeldWork {
 public:
  static constexpr std::int64_t Total = 3'300'000'000;

  ProgressWork Work() {
    return [this](const PadProgressSink& progress) { return Run(progress); };
  }
  void Report(std::int64_t done) { done_ = done; }
  void Finish() { finish_ = true; }
  // A cancelled run then waits in its cleanup until AllowCleanup.
  void HoldCleanup() { cleanupAllowed_ = false; }
  void AllowCleanup() { cleanupAllowed_ = true; }
  bool SawCancel() const { return sawCancel_; }
  bool Ended() const { return ended_; }
  std::thread::id Thread() const { return thread_; }

 private:
  PadOutcome Run(const PadProgressSink& progress) {
    thread_ = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    PadOutcome outcome = PadOutcome::TargetIncomplete;
    while (std::chrono::steady_clock::now() < deadline) {
      if (PadCancelRequested) {
        sawCancel_ = true;
        while (!cleanupAllowed_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        outcome = PadOutcome::Cancelled;
        break;
      }
      if (finish_) {
        outcome = PadOutcome::Complete;
        break;
      }
      progress(done_, Total);
      std::this_thread::sleep_for(2ms);
    }
    ended_ = true;
    return outcome;
  }

  std::atomic<std::int64_t> done_{0};
  std::atomic<bool> finish_{false};
  std::atomic<bool> cleanupAllowed_{true};
  std::atomic<bool> sawCancel_{false};
  std::atomic<bool> ended_{false};
  std::thread::id thread_;
};

// Runs `act` once the progress window of `owner` shows; RunWithProgress blocks meanwhile.
void WhenProgressShows(QWidget* owner, std::function<void(ProgressWindow*)> act) {
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [owner, act, poll] {
    auto* window = owner->findChild<ProgressWindow*>();
    if (window && window->isVisible()) {
      act(window);
      *poll = nullptr;  // breaks the cycle
      return;
    }
    QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(0, *poll);
}

// Records every window that is shown while it lives.
class ShownWindows : public QObject {
 public:
  ShownWindows() { qApp->installEventFilter(this); }
  ~ShownWindows() override { qApp->removeEventFilter(this); }
  QStringList names;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      names << (watched->objectName().isEmpty() ? watched->metaObject()->className() : watched->objectName());
    }
    return false;
  }
};

// Counts the events of one type that reach a widget.
class EventCount : public QObject {
 public:
  EventCount(QWidget* widget, QEvent::Type type) : type_(type) { widget->installEventFilter(this); }
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

enum class Leave { EscapeKey, EnterKey, SpaceKey, ButtonClick, CloseButton };

}  // namespace

class ProgressWindowTest : public QObject {
  Q_OBJECT

 private:
  QtDialogServices dialogs;
  std::unique_ptr<MainWindow> window;

  template <class Control = QWidget>
  Control* Find(QWidget* parent, const char* name) {
    auto* control = parent->findChild<Control*>(name);
    if (!control) qFatal("no control %s", name);
    return control;
  }

 private slots:
  void init() {
    window = std::make_unique<MainWindow>(dialogs);
    SetDialogOwner(window.get());
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  void cleanup() {
    SetDialogOwner(nullptr);
    window.reset();
    PadCancelRequested = false;
  }

  void shortRunShowsNothingAndGivesTheWorksOutcome() {
    ShownWindows shown;
    // A cancel left over from an earlier run must not stop this one.
    PadCancelRequested = true;
    bool cancelSeen = true;
    std::thread::id workThread;
    const PadOutcome outcome = QtDialogServices().RunWithProgress(Caption, [&](const PadProgressSink& progress) {
      cancelSeen = PadCancelRequested;
      workThread = std::this_thread::get_id();
      progress(10, 10);
      return PadOutcome::KeyNotUsable;
    });
    QCOMPARE(outcome, PadOutcome::KeyNotUsable);
    QVERIFY(!cancelSeen);
    QVERIFY(workThread != std::this_thread::get_id());
    // Nothing left behind shows up later either.
    QTest::qWait(ProgressDelayMilliseconds + 2 * ProgressUpdateMilliseconds);
    QCOMPARE(shown.names, QStringList());
    QVERIFY(!window->findChild<ProgressWindow*>());
    QVERIFY(window->isEnabled());
  }

  void progressWindowShowsTheRunOwnedByTheWindowWithAFocusedDefaultCancelButton() {
    HeldWork work;
    work.Report(1'200'000'000);
    QString title, caption, firstLine, laterLine, buttonText;
    int firstValue = -1, laterValue = -1;
    QWidget* owner = nullptr;
    bool isDefault = false, focused = false, active = false;
    WhenProgressShows(window.get(), [&](ProgressWindow* progress) {
      auto* text = Find<QLabel>(progress, ProgressTextLabelName);
      auto* bar = Find<QProgressBar>(progress, ProgressBarName);
      auto* button = Find<QPushButton>(progress, CancelButtonName);
      title = progress->windowTitle();
      owner = progress->parentWidget();
      caption = Find<QLabel>(progress, ProgressCaptionLabelName)->text();
      buttonText = button->text();
      isDefault = button->isDefault();
      active = QTest::qWaitForWindowActive(progress);
      focused = QTest::qWaitFor([&] { return button->hasFocus(); });
      (void)QTest::qWaitFor([&] { return text->text().startsWith("36 %"); });
      firstLine = text->text();
      firstValue = bar->value();
      // The line follows what the work reports.
      work.Report(3'000'000'000);
      (void)QTest::qWaitFor([&] { return text->text().startsWith("90 %"); });
      laterLine = text->text();
      laterValue = bar->value();
      work.Finish();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Complete);

    QCOMPARE(title, QString("Bitte warten ..."));
    QCOMPARE(owner, window.get());
    QCOMPARE(caption, QString::fromStdU16String(std::u16string(Caption)));
    QCOMPARE(buttonText, QString("Abbrechen"));
    QVERIFY(isDefault);
    QVERIFY(active);
    QVERIFY(focused);
    QVERIFY2(firstLine.startsWith("36 % – 1,2 GB von 3,3 GB – ") && firstLine.contains(" – noch "),
             qPrintable(firstLine));
    QCOMPARE(firstValue, 36);
    QVERIFY2(laterLine.startsWith("90 % – 3,0 GB von 3,3 GB – "), qPrintable(laterLine));
    QCOMPARE(laterValue, 90);
    // Gone with the run.
    QVERIFY(!window->findChild<ProgressWindow*>());
  }

  void everyWayOfLeavingTheProgressWindowCancelsAndItStaysUntilTheRunEnds_data() {
    QTest::addColumn<Leave>("way");
    QTest::newRow("Esc") << Leave::EscapeKey;
    QTest::newRow("Enter") << Leave::EnterKey;
    QTest::newRow("Space on the focused button") << Leave::SpaceKey;
    QTest::newRow("click on the button") << Leave::ButtonClick;
    QTest::newRow("its close button") << Leave::CloseButton;
  }
  void everyWayOfLeavingTheProgressWindowCancelsAndItStaysUntilTheRunEnds() {
    QFETCH(Leave, way);
    HeldWork work;
    work.HoldCleanup();
    bool cancelSeen = false, stayedDuringCleanup = false;
    WhenProgressShows(window.get(), [&](ProgressWindow* progress) {
      QWindow* handle = progress->windowHandle();
      switch (way) {
        case Leave::EscapeKey:
          QTest::keyClick(handle, Qt::Key_Escape);
          break;
        case Leave::EnterKey:
          QTest::keyClick(handle, Qt::Key_Return);
          break;
        case Leave::SpaceKey:
          QTest::keyClick(handle, Qt::Key_Space);
          break;
        case Leave::ButtonClick: {
          auto* button = Find<QPushButton>(progress, CancelButtonName);
          QTest::mouseClick(handle, Qt::LeftButton, {}, button->mapTo(progress, button->rect().center()));
          break;
        }
        case Leave::CloseButton:
          progress->close();
          break;
      }
      cancelSeen = QTest::qWaitFor([&] { return work.SawCancel(); });
      QTest::qWait(2 * ProgressUpdateMilliseconds);
      stayedDuringCleanup = progress->isVisible();
      work.AllowCleanup();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Cancelled);
    QVERIFY(cancelSeen);
    QVERIFY(stayedDuringCleanup);
    QVERIFY(!window->findChild<ProgressWindow*>());
    QVERIFY(window->isVisible());
  }

  void windowTakesNoInputDuringARunYetIsNeverGreyed() {
    auto* run = Find<QPushButton>(window.get(), RunButtonName);
    auto* decrypt = Find<QRadioButton>(window.get(), DecryptOptionName);
    // A click that got through must show here, not start a run with real dialogs.
    QObject::disconnect(run, &QPushButton::clicked, window.get(), nullptr);
    QSignalSpy runClicks(run, &QPushButton::clicked);
    const QPoint decryptPlace = decrypt->geometry().center();
    bool enabledThroughout = true;
    const auto tryTheWindow = [&] {
      // As the window system delivers them, and a key straight to a control.
      QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, run->geometry().center());
      QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, decryptPlace);
      QTest::keyClick(window->windowHandle(), Qt::Key_Tab);
      QTest::keyClick(window->windowHandle(), Qt::Key_Space);
      QTest::keyClick(run, Qt::Key_Space);
      enabledThroughout &= window->isEnabled() && run->isEnabled() && decrypt->isEnabled();
    };

    HeldWork work;
    // Most likely before the progress window, then surely with it.
    QTimer::singleShot(0, tryTheWindow);
    WhenProgressShows(window.get(), [&](ProgressWindow*) {
      tryTheWindow();
      work.Finish();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Complete);

    QCOMPARE(runClicks.count(), 0);
    QVERIFY(!decrypt->isChecked());
    QCOMPARE(window->State().OperationMode, Operation::Encrypt);
    // The window still keeps the focus itself, as it does until the keyboard is used.
    QCOMPARE(window->focusWidget(), window.get());
    QVERIFY(enabledThroughout);

    // After the run the same click gets through again.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, decryptPlace);
    QCOMPARE(window->State().OperationMode, Operation::Decrypt);
  }

  void windowAnswersRepaintsAndMovesDuringARun() {
    HeldWork work;
    constexpr auto Asked = static_cast<QEvent::Type>(QEvent::User + 1);
    EventCount answered(window.get(), Asked);
    EventCount paints(window.get(), QEvent::Paint);
    const QPoint place = window->pos();
    bool answeredWhileRunning = false, paintedWhileRunning = false, movedWhileRunning = false;
    QTimer::singleShot(0, [&] {
      QCoreApplication::postEvent(window.get(), new QEvent(Asked));
      const int paintsBefore = paints.count;
      window->update();
      window->move(place + QPoint(10, 10));
      answeredWhileRunning = QTest::qWaitFor([&] { return answered.count == 1; }) && !work.Ended();
      paintedWhileRunning = QTest::qWaitFor([&] { return paints.count > paintsBefore; }) && !work.Ended();
      movedWhileRunning = QTest::qWaitFor([&] { return window->pos() == place + QPoint(10, 10); }) && !work.Ended();
      work.Finish();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Complete);
    QVERIFY(answeredWhileRunning);
    QVERIFY(paintedWhileRunning);
    QVERIFY(movedWhileRunning);
  }

  void activatingTheWindowHandsTheActivationToTheProgressWindow() {
    HeldWork work;
    bool progressActive = false, handedBack = false;
    WhenProgressShows(window.get(), [&](ProgressWindow* progress) {
      progressActive = QTest::qWaitForWindowActive(progress);
      window->activateWindow();
      handedBack = QTest::qWaitFor([&] { return progress->isActiveWindow(); });
      work.Finish();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Complete);
    QVERIFY(progressActive);
    QVERIFY(handedBack);
  }

  void closingTheWindowDuringARunCancelsItAndClosesItAfterwardsWithoutAnotherBox_data() {
    QTest::addColumn<bool>("withProgressWindow");
    QTest::newRow("before the progress window") << false;
    QTest::newRow("while the progress window shows") << true;
  }
  void closingTheWindowDuringARunCancelsItAndClosesItAfterwardsWithoutAnotherBox() {
    QFETCH(bool, withProgressWindow);
    HeldWork work;
    bool heldOpen = false, progressHidden = true;
    const auto closeTheWindow = [&](ProgressWindow* progress) {
      window->close();
      heldOpen = window->isVisible();
      if (progress) progressHidden = !progress->isVisible();
    };
    if (withProgressWindow) {
      WhenProgressShows(window.get(), closeTheWindow);
    } else {
      QTimer::singleShot(0, [&] { closeTheWindow(nullptr); });
    }
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Cancelled);
    QVERIFY(work.SawCancel());
    QVERIFY(heldOpen);
    QVERIFY(progressHidden);
    // Open until the run's sequence is over.
    QVERIFY(window->isVisible());

    // What the sequence shows after a cancel, and anything else, shows nothing now.
    ShownWindows shown;
    QTimer closer;  // a box that did open is closed again, so the test fails rather than hangs
    connect(&closer, &QTimer::timeout, [] {
      if (QWidget* open = QApplication::activeModalWidget()) open->close();
    });
    closer.start(50);
    QCOMPARE(QtDialogServices().ShowMessageBox(MessageOf(MessageId::Aborted)), MessageAnswer::None);
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
    QCOMPARE(shown.names, QStringList());

    // Then the window closes as it always does.
    QTRY_VERIFY(!window->isVisible());
  }

  // Once all is written the result is still being flushed: the line says so, and a cancel
  // still counts.
  void afterTheLastBlockTheLineSaysSavingAndCancelStillCounts() {
    HeldWork work;
    work.Report(HeldWork::Total);
    QString line;
    int value = -1;
    WhenProgressShows(window.get(), [&](ProgressWindow* progress) {
      auto* text = Find<QLabel>(progress, ProgressTextLabelName);
      (void)QTest::qWaitFor([&] { return !text->text().isEmpty(); });
      line = text->text();
      value = Find<QProgressBar>(progress, ProgressBarName)->value();
      QTest::keyClick(progress->windowHandle(), Qt::Key_Escape);
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Cancelled);
    QCOMPARE(line, QString("Daten werden gespeichert ..."));
    QCOMPARE(value, 100);
  }

  // Qt exits when the display connection breaks: the run's cleanup must be over first.
  void endBeforeExitCancelsTheRunAndReturnsOnlyOnceItsCleanupIsOver() {
    HeldWork work;
    work.HoldCleanup();
    bool endedOnReturn = false;
    WhenProgressShows(window.get(), [&](ProgressWindow*) {
      std::thread slowCleanup([&] {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!work.SawCancel() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(300ms);
        work.AllowCleanup();
      });
      EndRunBeforeExit();
      endedOnReturn = work.Ended();
      slowCleanup.join();
    });
    QCOMPARE(QtDialogServices().RunWithProgress(Caption, work.Work()), PadOutcome::Cancelled);
    QVERIFY(endedOnReturn);
  }

  // A stop during the dialogue closes the open box, and what the sequence asks next gets no
  // answer, so no transform can start.
  void stopDuringABoxClosesItAndNoFurtherBoxOrDialogOpens() {
    QTimer::singleShot(100, [] { CloseForStop(); });
    QCOMPARE(QtDialogServices().ShowMessageBox(MessageOf(MessageId::EncryptionQuestion)), MessageAnswer::None);
    ShownWindows shown;
    QCOMPARE(QtDialogServices().ShowOpenFileDialog(u"Titel", u"All files (*.*)|*.*"), std::u16string());
    QCOMPARE(shown.names, QStringList());
    QTRY_VERIFY(!window->isVisible());
  }

  // Whatever the work throws ends the run as a failure rather than the program.
  void workThatThrowsEndsAsAFailedRun() {
    const PadOutcome outcome = QtDialogServices().RunWithProgress(
        Caption, [](const PadProgressSink&) -> PadOutcome { throw std::bad_alloc(); });
    QCOMPARE(outcome, PadOutcome::TargetIncomplete);
    QVERIFY(window->isVisible());
  }
};

}  // namespace kelvaris

QTEST_MAIN(kelvaris::ProgressWindowTest)
#include "ProgressWindowTest.moc"
