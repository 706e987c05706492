// The link buttons hand their addresses to the real shell: Wine's browser
// bridge runs the recording xdg-open that the test run puts first on PATH.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "window/BuildInfo.h"
#include "window/ButtonPicture.h"
#include "window/win32/EventLoop.h"
#include "window/win32/LinkButtons.h"
#include "window/win32/MainWindow.h"

namespace kelvaris {
namespace {

namespace fs = std::filesystem;

const fs::path BrowserLog = test::WinePath(KELVARIS_BROWSER_LOG);

fs::path Beside(const char* suffix) {
  return fs::path(BrowserLog.wstring() + std::wstring(suffix, suffix + strlen(suffix)));
}

std::vector<std::string> OpenedAddresses() {
  std::vector<std::string> lines;
  std::ifstream log(BrowserLog);
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::string Narrow(const char16_t* text) {
  std::string narrow;
  for (; *text; ++text) narrow.push_back(static_cast<char>(*text));
  return narrow;
}

std::vector<HWND> DialogsOfThisThread() {
  std::vector<HWND> dialogs;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM found) {
        if (IsWindowVisible(window) && test::ClassNameOf(window) == L"#32770") {
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&dialogs));
  return dialogs;
}

// Any box the shell might show during a click is noted and closed, so that a
// wrong click fails the test instead of hanging it.
std::vector<std::wstring> BoxesShown;
int BoxChecks = 0;
void CALLBACK CloseAnyBox(HWND, UINT, UINT_PTR, DWORD) {
  ++BoxChecks;
  for (const HWND box : DialogsOfThisThread()) {
    BoxesShown.push_back(test::TextOf(box));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    PostMessageW(box, WM_CLOSE, 0, 0);
  }
}

class LinkButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    PrepareDisplay();
    window_ = CreateMainWindow(nullptr, nullptr);
    ASSERT_TRUE(window_.mainWindow);
    AttachEventLoop(window_);
    fs::remove(BrowserLog);
    fs::remove(Beside(".done"));
    BoxesShown.clear();
    boxCloser_ = SetTimer(nullptr, 0, 50, CloseAnyBox);
  }

  void TearDown() override {
    // Lets every recorder go.
    std::ofstream(Beside(".done")).put('\n');
    test::WaitUntil([] { return !fs::exists(Beside(".running")); });
    KillTimer(nullptr, boxCloser_);
    DestroyTooltips();
    DestroyMainWindow();
    DeleteFonts();
    test::Pump();
  }

  // A user's click: press and release over the button.
  void Click(HWND button) {
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
    SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(25, 25));
  }

  MainWindowHandles window_;
  UINT_PTR boxCloser_ = 0;
};

TEST_F(LinkButtonTest, EachButtonOpensItsPageAndTheClickDoesNotWaitForTheBrowser) {
  const std::pair<HWND, std::string> rows[] = {
      {window_.keysLinkButton, Narrow(KeysPageAddress)},
      {window_.helpLinkButton, Narrow(HelpPageAddress)},
  };
  std::vector<std::string> expected;
  for (const auto& [button, address] : rows) {
    Click(button);
    expected.push_back(address);
    ASSERT_TRUE(test::WaitUntil([&] { return OpenedAddresses().size() == expected.size(); }));
    EXPECT_EQ(OpenedAddresses(), expected);
    // The click came back while the browser is still running.
    EXPECT_TRUE(fs::exists(Beside(".running")));
  }
  EXPECT_EQ(expected[0], "https://www.kelvaris.de/software/");
  EXPECT_EQ(expected[1], "https://www.kelvaris.de/wie-die-verschluesselung-funktioniert/");
  EXPECT_TRUE(BoxesShown.empty());
}

TEST_F(LinkButtonTest, TwoClicksOpenThePageTwice) {
  Click(window_.helpLinkButton);
  Click(window_.helpLinkButton);
  ASSERT_TRUE(test::WaitUntil([&] { return OpenedAddresses().size() == 2; }));
  EXPECT_EQ(OpenedAddresses()[0], OpenedAddresses()[1]);
}

// Wine's own session processes (the desktop, services and their helpers): whichever process first
// needs one that is not running starts it, so one may be a child of this one without anything a
// click did, and it runs on.
bool IsSessionProcess(const wchar_t* name) {
  for (const wchar_t* session :
       {L"explorer.exe", L"services.exe", L"winedevice.exe", L"plugplay.exe", L"svchost.exe", L"rpcss.exe"}) {
    if (_wcsicmp(name, session) == 0) return true;
  }
  return false;
}

// The processes this one started (the shell's browser bridge among them) that still run.
std::wstring ChildrenRunning() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return L"(no process list)";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::wstring names;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ParentProcessID != GetCurrentProcessId() || IsSessionProcess(entry.szExeFile)) continue;
    names += std::wstring(entry.szExeFile) + L" ";
  }
  CloseHandle(snapshot);
  return names;
}

// Run with a PATH on which Wine's browser bridge finds no browser at all.
using NoBrowserTest = LinkButtonTest;

TEST_F(NoBrowserTest, AClickReportsNothingAndTheProgramGoesOn) {
  Click(window_.keysLinkButton);
  Click(window_.helpLinkButton);
  // Whatever the clicks started has ended, and the box timer has looked twice since.
  ASSERT_TRUE(test::WaitUntil([] { return ChildrenRunning().empty(); })) << fs::path(ChildrenRunning()).string();
  const int checks = BoxChecks;
  ASSERT_TRUE(test::WaitUntil([checks] { return BoxChecks >= checks + 2; }));
  EXPECT_TRUE(BoxesShown.empty());
  EXPECT_TRUE(OpenedAddresses().empty());
  EXPECT_TRUE(IsWindowEnabled(window_.mainWindow));
  EXPECT_EQ(GetActiveWindow(), window_.mainWindow);
}

}  // namespace
}  // namespace kelvaris
