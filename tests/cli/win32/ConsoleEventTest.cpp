// The console handler of kelvaris-cli.exe, in-process: Wine sends no close, logoff or
// shutdown event to a console program, so the handler is called as Windows would call
// it, on a thread of its own, during a real run on real files.
#include "cli/win32/ConsoleEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/Cli.h"
#include "pad/PadTransform.h"
#include "support/TestFiles.h"

namespace kelvaris::test {
namespace {

namespace fs = std::filesystem;

// Close and shutdown end the process once the handler returns: it must hold Windows
// back until the run has removed its temporary file.
TEST(ConsoleEventTest, EveryStoppingConsoleEventStopsTheRunAndTheEndingOnesWaitForItsCleanup) {
  const struct {
    DWORD event;
    const char* name;
    int status;
    bool waits;
  } rows[] = {
      {CTRL_C_EVENT, "Ctrl+C", 128 + SIGINT, false},
      {CTRL_BREAK_EVENT, "Ctrl+Break", 128 + SIGBREAK, false},
      {CTRL_CLOSE_EVENT, "console window closed", 128 + SIGINT, true},
      {CTRL_SHUTDOWN_EVENT, "shutdown", 128 + SIGINT, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    const fs::path key = dir / "big.kelkey";
    StopSignal = 0;
    PadCancelRequested = false;
    ConsoleRunStarted();
    std::atomic<bool> returned{false};
    BOOL handled = FALSE;
    bool leftAtReturn = true;
    std::thread console([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (TemporaryFilesIn(dir.Root()).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      handled = OnConsoleEvent(row.event);
      leftAtReturn = !TemporaryFilesIn(dir.Root()).empty();
      returned = true;
    });
    const int status = RunCli({u"key", U16(key), u"8G"});
    // The entry point tells the handler a moment later; until then an ending event's
    // handler must hold on, while the others have returned at once, well before a
    // handler that waited would give up.
    bool heldOn = !returned;
    if (!row.waits) {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(ConsoleEndWaitMilliseconds / 2);
      while (!returned && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      heldOn = !returned;
    }
    ConsoleRunEnded();
    console.join();

    EXPECT_TRUE(handled);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(heldOn, row.waits);
    if (row.waits) {
      EXPECT_FALSE(leftAtReturn);
    }
    EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
    EXPECT_FALSE(fs::exists(key));
  }
  PadCancelRequested = false;
}

// On a terminal server every console program hears of any user's logoff: the run goes on.
TEST(ConsoleEventTest, LogoffOfAnySessionIsNoStop) {
  TempDir dir;
  const fs::path key = dir / "big.kelkey";
  StopSignal = 0;
  PadCancelRequested = false;
  ConsoleRunStarted();
  BOOL handled = FALSE;
  bool wentOn = false;
  bool stopped = true;
  std::thread console([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TemporaryBytesIn(dir.Root()) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handled = OnConsoleEvent(CTRL_LOGOFF_EVENT);
    const std::uintmax_t written = TemporaryBytesIn(dir.Root());
    while (!(wentOn = TemporaryBytesIn(dir.Root()) > written) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopped = StopSignal != 0 || PadCancelRequested;
    OnConsoleEvent(CTRL_C_EVENT);
  });
  const int status = RunCli({u"key", U16(key), u"8G"});
  console.join();
  ConsoleRunEnded();

  EXPECT_TRUE(handled);
  EXPECT_TRUE(wentOn);
  EXPECT_FALSE(stopped);
  EXPECT_EQ(status, 128 + SIGINT);
  EXPECT_TRUE(TemporaryFilesIn(dir.Root()).empty());
  EXPECT_FALSE(fs::exists(key));
  PadCancelRequested = false;
}

}  // namespace
}  // namespace kelvaris::test
