// The progress window of a long run, shown for real and answered from inside
// the run's own loop; the transform works on real (sparse) files meanwhile.
#include "window/win32/ProgressWindow.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "WindowTestSupport.h"
#include "pad/PadTransform.h"
#include "support/TestFiles.h"
#include "window/win32/Win32DialogServices.h"

namespace kelvaris {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Called from the run's loop every tenth of a second while it lasts.
std::function<void()> DuringRun;

// A timer created by SetTimer with no window fires from whichever loop on this thread dispatches
// its WM_TIMER messages, including the run's own loop. So DuringRun sees the progress window while
// RunWithProgress has not yet returned.
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  if (DuringRun) DuringRun();
}

// Every window of the progress window's class that was shown.
int ProgressWindowsShown = 0;
// A WH_CALLWNDPROC hook sees each message sent to a window of this thread before its window
// procedure does. WM_SHOWWINDOW with a nonzero wParam means the window is being shown, so hiding
// it is not counted.
LRESULT CALLBACK WatchShowing(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_SHOWWINDOW && call->wParam &&
      test::ClassNameOf(call->hwnd) == ProgressWindowClassName) {
    ++ProgressWindowsShown;
  }
  // The message is always passed on, so the hook only watches and never changes what the window
  // receives.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The file is created empty and then only extended, so the test never writes the large length
// itself and the extended bytes read back as zeros.
void MakeSparse(const fs::path& path, std::uintmax_t length) {
  test::WriteBytes(path, {});
  fs::resize_file(path, length);
}

class ProgressWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A visible top-level window stands in for the program's window, which the progress window is
    // expected to be owned by and to disable.
    owner_ = CreateWindowExW(0, L"Static", L"owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 300, 200, nullptr,
                             nullptr, nullptr, nullptr);
    // The progress window takes its owner from the foreground window, so the tests only begin once
    // this window has become the foreground window.
    ASSERT_TRUE(test::WaitUntil([&] { return GetForegroundWindow() == owner_; }));
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &WatchShowing, nullptr, GetCurrentThreadId());
    // The count is reset after the hook is installed, so each test counts only its own showings.
    ProgressWindowsShown = 0;
    // The target is filled in advance, so the cancel tests can check that a cancelled run leaves
    // it exactly as old_.
    test::WriteBytes(dir_ / "a.kelvaris", old_);
  }

  void TearDown() override {
    // DuringRun captures the finished test's locals by reference, so it is cleared before anything
    // else can tick.
    DuringRun = nullptr;
    UnhookWindowsHookEx(hook_);
    DestroyWindow(owner_);
    // Pump lets the destroy messages be handled before the next test creates its windows.
    test::Pump();
  }

  PadOutcome Run(const fs::path& source, const fs::path& key) {
    // The 100 ms timer is started before the run and killed right after it, so ticks arrive only
    // while the run lasts.
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, &OnTick);
    const PadOutcome outcome =
        Win32DialogServices().RunWithProgress(u"verschlüsseln: a", [&](const PadProgressSink& progress) {
          return TransformFiles(test::U16(source), test::U16(dir_ / "a.kelvaris"), test::U16(key), progress);
        });
    KillTimer(nullptr, timer);
    return outcome;
  }

  HWND owner_ = nullptr;
  HHOOK hook_ = nullptr;
  test::TempDir dir_;
  const test::Bytes old_ = test::PatternBytes(64, 9);
};

// With 5000 bytes the run is expected to end without the window ever being shown. The result must
// equal the byte-wise XOR of the two inputs, and the owner must end up enabled.
TEST_F(ProgressWindowTest, ShortRunShowsNoProgressWindow) {
  test::WriteBytes(dir_ / "a", test::PatternBytes(5000, 1));
  test::WriteBytes(dir_ / "k", test::PatternBytes(5000, 2));

  EXPECT_EQ(Run(dir_ / "a", dir_ / "k"), PadOutcome::Complete);

  EXPECT_EQ(ProgressWindowsShown, 0);
  EXPECT_EQ(test::ReadBytes(dir_ / "a.kelvaris"),
            test::XorReference(test::PatternBytes(5000, 1), test::PatternBytes(5000, 2)));
  EXPECT_TRUE(IsWindowEnabled(owner_));
}

// Every way of cancelling ends the run with the target as it was.
TEST_F(ProgressWindowTest, LongRunShowsTheProgressWindowAndEveryCancelStopsIt) {
  // 16 << 30 is 17,179,869,184 bytes, which appears in the line as " von 17 GB".
  MakeSparse(dir_ / "a", std::uintmax_t{16} << 30);
  MakeSparse(dir_ / "k", std::uintmax_t{16} << 30);
  const struct {
    const char* name;
    std::function<void(HWND window, HWND button)> cancel;
  } rows[] = {
      {"Esc", [](HWND, HWND button) { PostMessageW(button, WM_KEYDOWN, VK_ESCAPE, 0x00010001); }},
      {"Enter", [](HWND, HWND button) { PostMessageW(button, WM_KEYDOWN, VK_RETURN, 0x001C0001); }},
      {"click", [](HWND, HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }},
      {"close", [](HWND window, HWND) { PostMessageW(window, WM_CLOSE, 0, 0); }},
  };
  // Each row is a separate run on the same inputs. The target is checked against old_ after every
  // row, so a row that wrote to the target would fail there.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HWND seen = nullptr;
    std::wstring caption;
    std::wstring progressText;
    bool ownerDisabled = false;
    bool focusOnButton = false;
    std::atomic<bool> ownerAnswered{false};
    std::thread hungWindowTest;
    // The timer keeps firing until the run ends, and the `seen` guard makes each row read and
    // cancel only once.
    DuringRun = [&] {
      const HWND window = FindWindowW(ProgressWindowClassName, nullptr);
      if (seen || !window || !IsWindowVisible(window)) return;
      seen = window;
      caption = test::TextOf(GetDlgItem(window, ProgressCaptionLabel));
      ownerDisabled = !IsWindowEnabled(owner_);
      const HWND button = GetDlgItem(window, IDCANCEL);
      focusOnButton = GetFocus() == button;
      // As Windows tells a hung window: another thread's message must be answered within a second.
      hungWindowTest = std::thread([&] {
        DWORD_PTR result = 0;
        ownerAnswered = SendMessageTimeoutW(owner_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &result) != 0;
      });
      test::WaitUntil([&] { return ownerAnswered.load(); });
      // The text is read only after the wait, which has given the run time to report before the
      // cancel is posted.
      progressText = test::TextOf(GetDlgItem(window, ProgressTextLabel));
      // Every cancel is posted rather than sent, so it reaches the window through the run's loop
      // after this callback has returned.
      row.cancel(window, button);
    };

    EXPECT_EQ(Run(dir_ / "a", dir_ / "k"), PadOutcome::Cancelled);
    // The thread is started only once the window was seen, hence the joinable check before
    // joining.
    if (hungWindowTest.joinable()) hungWindowTest.join();

    ASSERT_TRUE(seen);
    // The handle must no longer name a window once RunWithProgress has returned.
    EXPECT_FALSE(IsWindow(seen));  // destroyed with the run
    EXPECT_EQ(caption, L"verschlüsseln: a");
    EXPECT_NE(progressText.find(L" von 17 GB"), std::wstring::npos) << fs::path(progressText).string();
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(focusOnButton);
    EXPECT_TRUE(ownerAnswered);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(test::ReadBytes(dir_ / "a.kelvaris"), old_);
    // A cancelled run may leave no temporary file in the folder.
    EXPECT_TRUE(test::TemporaryFilesIn(dir_.Root()).empty());
  }
}

TEST_F(ProgressWindowTest, ProgressWindowHasItsTitleAndButtonAndIsOwnedByTheWindow) {
  MakeSparse(dir_ / "a", std::uintmax_t{16} << 30);
  MakeSparse(dir_ / "k", std::uintmax_t{16} << 30);
  std::wstring title;
  std::wstring button;
  HWND owner = nullptr;
  DuringRun = [&] {
    const HWND window = FindWindowW(ProgressWindowClassName, nullptr);
    if (!window || !IsWindowVisible(window) || !title.empty()) return;
    title = test::TextOf(window);
    button = test::TextOf(GetDlgItem(window, IDCANCEL));
    owner = GetWindow(window, GW_OWNER);
    // This test ends the run through the shared cancel flag instead of a control, so it checks
    // only the window's title, button and owner.
    PadCancelRequested = true;
  };

  EXPECT_EQ(Run(dir_ / "a", dir_ / "k"), PadOutcome::Cancelled);

  EXPECT_EQ(title, L"Bitte warten ...");
  EXPECT_EQ(button, L"Abbrechen");
  EXPECT_EQ(owner, owner_);
  // Over the whole run the window is shown exactly once.
  EXPECT_EQ(ProgressWindowsShown, 1);
}

// Nothing claims progress before the first report; once all is written the line says the
// result is being saved, and a cancel then still counts.
TEST_F(ProgressWindowTest, LineIsEmptyBeforeTheFirstReportAndSaysSavingAfterTheLast) {
  constexpr std::int64_t total = std::int64_t{16} << 30;
  // Step goes 0 → 1 (the timer read the window), 1 → 2 (the work reported everything as done) and
  // 2 → 3 (the timer saw the new line and cancelled). It is atomic because the timer callback and
  // the work both read and change it.
  std::atomic<int> step{0};
  std::wstring before;
  std::wstring saving;
  LRESULT barBefore = -1;
  HWND seen = nullptr;
  DuringRun = [&] {
    const HWND window = FindWindowW(ProgressWindowClassName, nullptr);
    if (!window || !IsWindowVisible(window)) return;
    const HWND text = GetDlgItem(window, ProgressTextLabel);
    if (step == 0) {
      seen = window;
      before = test::TextOf(text);
      barBefore = SendDlgItemMessageW(window, ProgressBar, PBM_GETPOS, 0, 0);
      step = 1;
    } else if (step == 2 && test::TextOf(text) != before) {
      saving = test::TextOf(text);
      PostMessageW(GetDlgItem(window, IDCANCEL), BM_CLICK, 0, 0);
      step = 3;
    }
  };
  const UINT_PTR timer = SetTimer(nullptr, 0, 100, &OnTick);
  const PadOutcome outcome =
      Win32DialogServices().RunWithProgress(u"verschlüsseln: a", [&](const PadProgressSink& progress) {
        // The deadline bounds both waits below, so a window that never shows or never changes its
        // line ends the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (step == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // Reporting total of total is the last report, after which the line must turn into the
        // saving text.
        progress(total, total);
        step = 2;
        while (!PadCancelRequested && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
        // The work returns Cancelled only when the click was seen, so the expected outcome shows
        // that a cancel during saving still counts.
        return PadCancelRequested ? PadOutcome::Cancelled : PadOutcome::Complete;
      });
  KillTimer(nullptr, timer);

  EXPECT_EQ(outcome, PadOutcome::Cancelled);
  ASSERT_TRUE(seen);
  EXPECT_EQ(before, L"");
  EXPECT_EQ(barBefore, 0);
  EXPECT_EQ(saving, L"Daten werden gespeichert ...");
}

// Whatever the work throws ends the run as a failure, with everything put back.
TEST_F(ProgressWindowTest, WorkThatThrowsEndsAsAFailedRun) {
  const PadOutcome outcome = Win32DialogServices().RunWithProgress(
      u"verschlüsseln: a", [](const PadProgressSink&) -> PadOutcome { throw std::bad_alloc(); });
  EXPECT_EQ(outcome, PadOutcome::TargetIncomplete);
  EXPECT_TRUE(IsWindowEnabled(owner_));
  EXPECT_FALSE(FindWindowW(ProgressWindowClassName, nullptr));
  EXPECT_FALSE(RunUnderWay());
}

// A close request during the dialogue: no run starts afterwards.
TEST_F(ProgressWindowTest, NoRunStartsOnceTheDialogueWasEnded) {
  // The global stop is set before the run and undone by ResumeDialogs, so later tests can show
  // dialogs again.
  EndDialogsAndCancel();
  bool ran = false;
  EXPECT_EQ(Win32DialogServices().RunWithProgress(u"verschlüsseln: a",
                                                  [&](const PadProgressSink&) {
                                                    ran = true;
                                                    return PadOutcome::Complete;
                                                  }),
            PadOutcome::Cancelled);
  // Nor is any box shown.
  EXPECT_EQ(Win32DialogServices().ShowMessageBox(MessageOf(MessageId::Aborted)), MessageAnswer::None);
  ResumeDialogs();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kelvaris
