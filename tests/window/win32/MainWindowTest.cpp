// MainWindow as CreateMainWindow leaves it, checked in-process on the real
// window under Wine: layout, fonts, colours, tooltips, keyboard and pictures.
#include "window/win32/MainWindow.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <vector>

#include "WindowTestSupport.h"
#include "flows/RunSelectedOperation.h"
#include "window/BuildInfo.h"
#include "window/ButtonPicture.h"
#include "window/win32/ControlIds.h"
#include "window/win32/EventLoop.h"
#include "window/win32/LinkButtons.h"

namespace kelvaris {
namespace {

using test::PixelAt;
using test::Pump;
using test::Redraw;
using test::WaitUntil;

// Reads the vertical DPI from a fresh display device context, to check it against what the program
// uses for its font heights.
int ScreenDpiY() {
  const HDC display = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  const int dpi = GetDeviceCaps(display, LOGPIXELSY);
  DeleteDC(display);
  return dpi;
}

// Asks the control for its font through WM_GETFONT and reads that font's LOGFONT; the result stays
// zeroed if GetObjectW fails.
LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
  return font;
}

// Wine keeps no UI state (WM_QUERYUISTATE always answers 0, so focus
// rectangles always show there); what can be checked is what the program asks
// of the system: the WM_CHANGEUISTATE requests to MainWindow.
std::vector<WPARAM> UiStateRequests;

// Called for every message sent within this thread; only WM_CHANGEUISTATE to a window without a
// parent is recorded, and the call is always passed on.
LRESULT CALLBACK RecordUiStateRequests(int code, WPARAM wParam, LPARAM lParam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && call->message == WM_CHANGEUISTATE && !GetParent(call->hwnd)) {
    UiStateRequests.push_back(call->wParam);
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// An empty record counts as neither hidden nor shown; only the latest request decides.
bool FocusCuesHidden() {
  return !UiStateRequests.empty() && UiStateRequests.back() == MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS);
}

bool FocusCuesShown() {
  return !UiStateRequests.empty() && UiStateRequests.back() == MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS);
}

// Common controls and both pictures are set up once per suite; each test builds a fresh main
// window with the hook already in place and tears it down in reverse order.
class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES};
    InitCommonControlsEx(&classes);
    PrepareDisplay();
    // Held through heap pointers so the bitmaps outlive every test of the suite and their handles
    // stay valid for each CreateMainWindow; TearDownTestSuite frees them.
    questionMark_ = new BitmapOwner(LoadButtonPicture(QuestionMarkPictureData()));
    gear_ = new BitmapOwner(LoadButtonPicture(GearPictureData()));
  }
  static void TearDownTestSuite() {
    delete questionMark_;
    delete gear_;
  }

  void SetUp() override {
    UiStateRequests.clear();
    // Installed before CreateMainWindow so requests the window makes while starting up are
    // recorded as well.
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, RecordUiStateRequests, nullptr, GetCurrentThreadId());
    window_ = CreateMainWindow(gear_->Get(), questionMark_->Get());
    ASSERT_TRUE(window_.mainWindow);
    AttachEventLoop(window_);
    // Keyboard input synthesised later only reaches the window once it is in the foreground.
    ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window_.mainWindow; }));
  }

  void TearDown() override {
    DestroyTooltips();
    DestroyMainWindow();
    DeleteFonts();
    // Handles the messages the destruction posted while the hook can still see them.
    Pump();
    UnhookWindowsHookEx(hook_);
  }

  HWND Child(int id) const { return GetDlgItem(window_.mainWindow, id); }

  // Presses a key and waits until the focus has moved.
  HWND Tab(bool backwards) {
    const HWND before = GetFocus();
    backwards ? test::PressShifted(VK_TAB) : test::PressKey(VK_TAB);
    // The result is not checked here; if the focus never moves, the caller's comparison with the
    // returned focus fails instead.
    WaitUntil([&] { return GetFocus() != before; });
    // Let the key releases through as well.
    WaitUntil([] { return GetQueueStatus(QS_KEY) == 0; });
    return GetFocus();
  }

  static BitmapOwner* questionMark_;
  static BitmapOwner* gear_;
  MainWindowHandles window_;
  HHOOK hook_ = nullptr;
};

BitmapOwner* MainWindowTest::questionMark_ = nullptr;
BitmapOwner* MainWindowTest::gear_ = nullptr;

// Class style exactly CS_DBLCLKS, no icon, the arrow cursor, and no parent, owner or menu.
TEST_F(MainWindowTest, IsAFixedTopLevelWindowWithItsTitleAndClientSize) {
  const HWND window = window_.mainWindow;
  EXPECT_EQ(test::ClassNameOf(window), MainWindowClassName);
  EXPECT_EQ(GetClassLongPtrW(window, GCL_STYLE), static_cast<ULONG_PTR>(CS_DBLCLKS));
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HICON), 0u);
  EXPECT_EQ(GetClassLongPtrW(window, GCLP_HCURSOR), reinterpret_cast<ULONG_PTR>(LoadCursorW(nullptr, IDC_ARROW)));
  // The system adds WS_CLIPSIBLINGS to every top-level window and WS_EX_WINDOWEDGE to every caption.
  EXPECT_EQ(GetWindowLongW(window, GWL_STYLE),
            static_cast<LONG>(WS_CAPTION | WS_SYSMENU | WS_VISIBLE | WS_CLIPSIBLINGS));
  // DragAcceptFiles adds WS_EX_ACCEPTFILES: the window takes dropped files.
  EXPECT_EQ(GetWindowLongW(window, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, WS_EX_ACCEPTFILES);
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(GetWindow(window, GW_OWNER), nullptr);
  EXPECT_EQ(GetMenu(window), nullptr);
  EXPECT_EQ(test::TextOf(window), L"Kelvaris - die perfekte Verschlüsselung");

  RECT client{};
  GetClientRect(window, &client);
  // The client size leaves a 10-pixel margin around OuterFrame, which spans {10, 40, 280, 177}:
  // 280 + 10 = 290 and 177 + 10 = 187.
  EXPECT_EQ(client.right - client.left, 290);
  EXPECT_EQ(client.bottom - client.top, 187);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(GetActiveWindow(), window);
}

TEST_F(MainWindowTest, IsCentredOnThePrimaryScreen) {
  RECT outer{};
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const auto centred = [&] {
    GetWindowRect(window_.mainWindow, &outer);
    return outer.left == (screenWidth - (outer.right - outer.left)) / 2 &&
           outer.top == (screenHeight - (outer.bottom - outer.top)) / 2;
  };
  // Wine under a loaded X server may pass on a position from the window
  // manager's reparenting, at the screen's corner, before the final one.
  WaitUntil(centred);
  EXPECT_EQ(outer.left, (screenWidth - (outer.right - outer.left)) / 2);
  EXPECT_EQ(outer.top, (screenHeight - (outer.bottom - outer.top)) / 2);

  // The outer size must be exactly the client size grown by a caption and system-menu frame, with
  // no menu.
  RECT expected{0, 0, 290, 187};
  AdjustWindowRectEx(&expected, WS_CAPTION | WS_SYSMENU, FALSE, 0);
  EXPECT_EQ(outer.right - outer.left, expected.right - expected.left);
  EXPECT_EQ(outer.bottom - outer.top, expected.bottom - expected.top);
}

// Default stands for the shared DefaultControlFont handle; the other three are 10, 12 and 22
// points of one face.
enum class Font { Default, Text, Run, Title };

struct ExpectedControl {
  int id;
  const wchar_t* windowClass;
  DWORD style;
  RECT rect;
  const wchar_t* text;
  Font font;
};

TEST_F(MainWindowTest, HasElevenControlsInCreationOrderWithTheirLayout) {
  const std::wstring release(reinterpret_cast<const wchar_t*>(ReleaseText));
  const ExpectedControl expected[] = {
      {TitleLabel, L"Static", WS_GROUP | SS_NOPREFIX | SS_CENTER, {70, 6, 220, 46}, L"Kelvaris", Font::Title},
      {PromptLabel,
       L"Static",
       WS_GROUP | SS_NOPREFIX | SS_CENTER,
       {20, 55, 270, 75},
       L"Bitte treffen Sie eine Wahl:",
       Font::Text},
      {VersionLabel, L"Static", WS_GROUP | SS_NOPREFIX, {12, 32, 52, 52}, L"V.2.09.1", Font::Default},
      {ReleaseLabel, L"Static", WS_GROUP | SS_NOPREFIX, {220, 32, 290, 52}, release.c_str(), Font::Default},
      {EncryptOption,
       L"Button",
       WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON,
       {30, 85, 150, 105},
       L"Verschlüsseln",
       Font::Text},
      {DecryptOption, L"Button", WS_TABSTOP | BS_AUTORADIOBUTTON, {150, 85, 265, 105}, L"Entschlüsseln", Font::Text},
      {KeysLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON, {20, 117, 70, 167}, L"", Font::Default},
      {HelpLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON, {220, 117, 270, 167}, L"", Font::Default},
      {RunButton, L"Button", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, {80, 117, 210, 167}, L"Ausführen", Font::Run},
      {ModeFrame, L"Button", WS_GROUP | BS_GROUPBOX, {20, 70, 270, 110}, L"", Font::Default},
      {OuterFrame, L"Button", WS_GROUP | BS_GROUPBOX, {10, 40, 280, 177}, L"", Font::Default},
  };
  const int dpi = ScreenDpiY();
  // Font heights below are derived from the device's DPI, so the program must use the same value.
  ASSERT_EQ(DisplayDpiY(), dpi);

  // Children come in z-order, top first, which is the order of creation.
  HWND control = GetWindow(window_.mainWindow, GW_CHILD);
  for (const ExpectedControl& want : expected) {
    SCOPED_TRACE(want.id);
    ASSERT_TRUE(control);
    EXPECT_EQ(GetDlgCtrlID(control), want.id);
    EXPECT_EQ(_wcsicmp(test::ClassNameOf(control).c_str(), want.windowClass), 0) << test::ClassNameOf(control);
    // The whole style is compared, so any extra bit, such as a stray WS_TABSTOP, fails the row.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE)), WS_CHILD | WS_VISIBLE | want.style);
    EXPECT_EQ(GetWindowLongW(control, GWL_EXSTYLE), 0);
    const RECT rect = test::RectInParent(control);
    EXPECT_EQ(rect.left, want.rect.left);
    EXPECT_EQ(rect.top, want.rect.top);
    EXPECT_EQ(rect.right, want.rect.right);
    EXPECT_EQ(rect.bottom, want.rect.bottom);
    EXPECT_EQ(test::TextOf(control), want.text);
    EXPECT_TRUE(IsWindowEnabled(control));

    const HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (want.font == Font::Default) {
      EXPECT_EQ(font, DefaultControlFont());
    } else {
      // For example 10 points at 96 dpi gives -MulDiv(10, 96, 72) = -13, since 960 / 72 is 13.33.
      const int points = want.font == Font::Text ? 10 : want.font == Font::Run ? 12 : 22;
      const LOGFONTW logical = FontOf(control);
      EXPECT_EQ(logical.lfHeight, -MulDiv(points, dpi, 72));
      EXPECT_EQ(std::wstring(logical.lfFaceName), L"Arial Rounded MT Bold");
      EXPECT_EQ(logical.lfWeight, FW_NORMAL);
      EXPECT_EQ(logical.lfWidth, 0);
      EXPECT_FALSE(logical.lfItalic || logical.lfUnderline || logical.lfStrikeOut);
      EXPECT_EQ(logical.lfCharSet, DEFAULT_CHARSET);
    }
    control = GetWindow(control, GW_HWNDNEXT);
  }
  // No twelfth child may follow the eleven rows.
  EXPECT_EQ(control, nullptr);
}

TEST_F(MainWindowTest, DefaultControlFontIsTheSystemMessageFont) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  LOGFONTW font{};
  GetObjectW(DefaultControlFont(), sizeof font, &font);
  EXPECT_EQ(std::wstring(font.lfFaceName), metrics.lfMessageFont.lfFaceName);
  EXPECT_EQ(font.lfHeight, metrics.lfMessageFont.lfHeight);
}

// Heights round to nearest: 10 points at 120 dpi is 16.67 and gives -17, while 12 points at 120
// dpi is exactly 20.
TEST(FontHeightTest, FollowsTheDisplayDpiRoundedToNearest) {
  const struct {
    int dpi, text, run, title;
  } rows[] = {{96, -13, -16, -29}, {120, -17, -20, -37}, {144, -20, -24, -44}};
  for (const auto& row : rows) {
    EXPECT_EQ(FontHeight(10, row.dpi), row.text) << row.dpi;
    EXPECT_EQ(FontHeight(12, row.dpi), row.run) << row.dpi;
    EXPECT_EQ(FontHeight(22, row.dpi), row.title) << row.dpi;
  }
}

TEST_F(MainWindowTest, ReleaseLabelShowsAGermanMonthAndYearThatFitsItsWidth) {
  const HWND release = Child(ReleaseLabel);
  const std::wstring text = test::TextOf(release);
  const wchar_t* const months[] = {L"Jan. ", L"Feb. ", L"März ", L"Apr. ", L"Mai ",  L"Juni ",
                                   L"Juli ", L"Aug. ", L"Sep. ", L"Okt. ", L"Nov. ", L"Dez. "};
  bool monthFound = false;
  // rfind from position 0 succeeds only when the text starts with that month.
  for (const wchar_t* month : months) monthFound |= text.rfind(month, 0) == 0;
  EXPECT_TRUE(monthFound) << std::string(text.begin(), text.end());
  ASSERT_GE(text.size(), 4u);
  // The last four characters must all be digits, the year.
  EXPECT_EQ(text.find_first_not_of(L"0123456789", text.size() - 4), std::wstring::npos);

  const HDC dc = GetDC(release);
  SelectObject(dc, DefaultControlFont());
  SIZE extent{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  ReleaseDC(release, dc);
  // ReleaseLabel spans x 220 to 290, so its text may be at most 70 pixels wide.
  EXPECT_LE(extent.cx, 70);
}

struct ExpectedColours {
  int id;
  COLORREF text;
  COLORREF back;
  bool ownBrush;  // false: the system's button-face brush
};

// WM_CTLCOLORSTATIC is sent directly with a memory DC, so the colours read back are exactly what
// the handler set.
TEST_F(MainWindowTest, OnlyTheTwoColouredLabelsGetColoursOfTheirOwn) {
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const COLORREF windowText = GetSysColor(COLOR_WINDOWTEXT);
  const ExpectedColours rows[] = {
      {TitleLabel, RGB(255, 0, 0), face, false}, {PromptLabel, RGB(0, 0, 0), RGB(240, 240, 240), true},
      {VersionLabel, windowText, face, false},   {ReleaseLabel, windowText, face, false},
      {EncryptOption, windowText, face, false},  {OuterFrame, windowText, face, false},
  };
  const HDC dc = CreateCompatibleDC(nullptr);
  for (const ExpectedColours& row : rows) {
    SCOPED_TRACE(row.id);
    // Colours no handler would choose, so a colour left unset shows as a failure.
    SetTextColor(dc, RGB(1, 2, 3));
    SetBkColor(dc, RGB(4, 5, 6));
    const auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
        window_.mainWindow, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(Child(row.id))));
    EXPECT_EQ(GetTextColor(dc), row.text);
    EXPECT_EQ(GetBkColor(dc), row.back);
    // Shared labels must return the system's own brush handle, not a brush of the same colour.
    if (!row.ownBrush) {
      EXPECT_EQ(brush, GetSysColorBrush(COLOR_BTNFACE));
      continue;
    }
    LOGBRUSH logical{};
    // PromptLabel's brush must be solid and match the background colour set on the DC.
    ASSERT_TRUE(GetObjectW(brush, sizeof logical, &logical));
    EXPECT_EQ(logical.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(logical.lbColor, row.back);
  }
  DeleteDC(dc);
}

// Counts pixels of `colour` inside the control's rectangle of the main window.
int CountPixels(HWND window, HWND control, COLORREF colour) {
  const RECT rect = test::RectInParent(control);
  int count = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) count += PixelAt(window, x, y) == colour;
  }
  return count;
}

TEST_F(MainWindowTest, PaintsItsBackgroundAndTheLabelsInTheirColours) {
  const HWND window = window_.mainWindow;
  Redraw(window);
  // Outside every control, and inside the frames where no other control lies.
  for (auto [x, y] : {std::pair{2, 2}, {285, 182}, {5, 100}, {15, 172}, {25, 95}, {100, 112}}) {
    EXPECT_EQ(PixelAt(window, x, y), RGB(240, 240, 240)) << x << "," << y;
  }
  EXPECT_GT(CountPixels(window, Child(TitleLabel), RGB(255, 0, 0)), 50);
  // (72, 8) lies in TitleLabel's corner {70, 6}, which is painted in the button face rather than
  // the window's grey.
  EXPECT_EQ(PixelAt(window, 72, 8), GetSysColor(COLOR_BTNFACE));
  EXPECT_GT(CountPixels(window, Child(PromptLabel), RGB(0, 0, 0)), 20);
  // Inside PromptLabel at {20, 55}: its own brush gives the same grey as the window.
  EXPECT_EQ(PixelAt(window, 22, 57), RGB(240, 240, 240));
}

// The system's button face changed: the window and PromptLabel keep their own colour.
TEST_F(MainWindowTest, LabelsOtherThanPromptFollowTheSystemButtonFace) {
  const int element = COLOR_BTNFACE;
  const COLORREF original = GetSysColor(COLOR_BTNFACE);
  const COLORREF changed = RGB(200, 210, 220);
  // SetSysColors changes the colour for the whole session, so the pixels are read into locals and
  // the colour restored before any expectation can fail.
  ASSERT_TRUE(SetSysColors(1, &element, &changed));
  Pump();
  Redraw(window_.mainWindow);
  const COLORREF title = PixelAt(window_.mainWindow, 72, 8);
  // (50, 50) lies inside VersionLabel, {12, 32, 52, 52}.
  const COLORREF version = PixelAt(window_.mainWindow, 50, 50);
  const COLORREF background = PixelAt(window_.mainWindow, 2, 2);
  const COLORREF prompt = PixelAt(window_.mainWindow, 22, 57);
  SetSysColors(1, &element, &original);
  Pump();

  EXPECT_EQ(title, changed);
  EXPECT_EQ(version, changed);
  EXPECT_EQ(background, RGB(240, 240, 240));
  EXPECT_EQ(prompt, RGB(240, 240, 240));
}

TEST_F(MainWindowTest, FiveControlsShareOneTooltipControl) {
  const HWND tips = TooltipWindow();
  ASSERT_TRUE(tips);
  EXPECT_EQ(test::ClassNameOf(tips), L"tooltips_class32");
  const DWORD style = GetWindowLongW(tips, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & TTS_NOPREFIX);
  EXPECT_TRUE(style & TTS_ALWAYSTIP);
  EXPECT_FALSE(style & TTS_BALLOON);
  EXPECT_TRUE(GetWindowLongW(tips, GWL_EXSTYLE) & WS_EX_TOPMOST);
  // One tool for each of the five tab stops.
  EXPECT_EQ(SendMessageW(tips, TTM_GETTOOLCOUNT, 0, 0), 5);
  // Default delays, and no width limit: every tip stays on one line.
  EXPECT_EQ(SendMessageW(tips, TTM_GETDELAYTIME, TTDT_INITIAL, 0), GetDoubleClickTime());
  EXPECT_EQ(SendMessageW(tips, TTM_GETMAXTIPWIDTH, 0, 0), -1);

  const std::pair<int, const wchar_t*> rows[] = {
      {EncryptOption, L"Wählen Sie hier die Verschlüsselung aus."},
      {DecryptOption, L"Wählen Sie hier die Entschlüsselung aus."},
      {KeysLinkButton, L"Hier gelangen Sie zu den Schlüsseln im Downloadbereich."},
      {HelpLinkButton, L"Hier erfahren Sie mehr über die Funktionsweise von Kelvaris."},
      {RunButton, L"Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien."},
      {TitleLabel, nullptr},
      {PromptLabel, nullptr},
      {VersionLabel, nullptr},
      {ReleaseLabel, nullptr},
      {ModeFrame, nullptr},
      {OuterFrame, nullptr},
  };
  for (const auto& [id, text] : rows) {
    SCOPED_TRACE(id);
    wchar_t buffer[256] = {};
    TTTOOLINFOW tool{};
    // With TTF_IDISHWND, uId is the control's own handle; TTM_GETTOOLINFOW answers nonzero only
    // for a registered tool.
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.hwnd = window_.mainWindow;
    tool.uId = reinterpret_cast<UINT_PTR>(Child(id));
    tool.lpszText = buffer;
    const bool registered = SendMessageW(tips, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&tool));
    // Labels and frames must have no tool at all.
    ASSERT_EQ(registered, text != nullptr);
    if (!text) continue;
    EXPECT_EQ(tool.uFlags & (TTF_IDISHWND | TTF_SUBCLASS), static_cast<UINT>(TTF_IDISHWND | TTF_SUBCLASS));
    EXPECT_EQ(std::wstring(buffer), text);
  }
}

// Nothing has focus yet, and the window's first WM_CHANGEUISTATE request hid the cues.
TEST_F(MainWindowTest, StartsWithEncryptionSelectedNoFocusAndHiddenFocusCues) {
  EXPECT_EQ(SendMessageW(window_.encryptOption, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(window_.decryptOption, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  const HWND focus = GetFocus();
  EXPECT_TRUE(focus == nullptr || focus == window_.mainWindow);
  EXPECT_TRUE(FocusCuesHidden());
}

TEST_F(MainWindowTest, HoldingCtrlShowsTheFocusCues) {
  test::SendKeys({{VK_CONTROL, false}});
  EXPECT_TRUE(WaitUntil(FocusCuesShown));
  // Releases Ctrl so the key is not left held for later tests.
  test::SendKeys({{VK_CONTROL, true}});
  Pump();
}

// The sixth step of each list checks the wrap: forward from RunButton back to EncryptOption,
// backward from EncryptOption to RunButton.
TEST_F(MainWindowTest, TabAndShiftTabWalkTheFiveStopsBothWays) {
  const std::vector<HWND> forward = {window_.encryptOption,  window_.decryptOption, window_.keysLinkButton,
                                     window_.helpLinkButton, window_.runButton,     window_.encryptOption};
  for (const HWND expected : forward) {
    // Cleared so FocusCuesShown looks only at what this Tab step asked for.
    UiStateRequests.clear();
    EXPECT_EQ(Tab(false), expected);
    EXPECT_TRUE(FocusCuesShown());
  }
  const std::vector<HWND> backward = {window_.runButton,     window_.helpLinkButton, window_.keysLinkButton,
                                      window_.decryptOption, window_.encryptOption,  window_.runButton};
  for (const HWND expected : backward) EXPECT_EQ(Tab(true), expected);
}

// With no focus, the first backward step lands on the last stop.
TEST_F(MainWindowTest, FirstShiftTabGoesToRunButton) { EXPECT_EQ(Tab(true), window_.runButton); }

TEST_F(MainWindowTest, TabStillVisitsBothOptionsAfterTheSelectionMoved) {
  // The click also gives DecryptOption the focus.
  SendMessageW(window_.decryptOption, BM_CLICK, 0, 0);
  Pump();
  std::vector<HWND> visited;
  for (int i = 0; i < 5; ++i) visited.push_back(Tab(false));
  // Both options carry WS_TABSTOP, so the walk from DecryptOption reaches EncryptOption and then
  // DecryptOption again, whichever is checked.
  EXPECT_EQ(visited, (std::vector<HWND>{window_.keysLinkButton, window_.helpLinkButton, window_.runButton,
                                        window_.encryptOption, window_.decryptOption}));
}

TEST_F(MainWindowTest, TheOptionButtonsFormOneGroupThatSetsOperationMode) {
  SendMessageW(window_.decryptOption, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(SendMessageW(window_.decryptOption, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(window_.encryptOption, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // LoopRunState follows the checked option through the event loop; clicking the checked option
  // again leaves the mode alone.
  EXPECT_EQ(LoopRunState().OperationMode, Operation::Decrypt);

  SendMessageW(window_.decryptOption, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(LoopRunState().OperationMode, Operation::Decrypt);

  SendMessageW(window_.encryptOption, BM_CLICK, 0, 0);
  Pump();
  EXPECT_EQ(SendMessageW(window_.encryptOption, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(window_.decryptOption, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(LoopRunState().OperationMode, Operation::Encrypt);
}

TEST_F(MainWindowTest, SpaceOnTheFocusedOptionSelectsIt) {
  Tab(false);
  // The first Tab lands on EncryptOption, the second on DecryptOption.
  ASSERT_EQ(Tab(false), window_.decryptOption);
  test::PressKey(VK_SPACE);
  EXPECT_TRUE(WaitUntil([] { return LoopRunState().OperationMode == Operation::Decrypt; }));
  EXPECT_EQ(SendMessageW(window_.decryptOption, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(MainWindowTest, EnterEscapeAndTheArrowKeysDoNothing) {
  ASSERT_EQ(Tab(false), window_.encryptOption);
  // Arrows must not move between options, and Enter and Escape must neither act nor close
  // anything.
  for (const WORD key : {VK_RIGHT, VK_DOWN, VK_LEFT, VK_UP, VK_RETURN, VK_ESCAPE}) test::PressKey(key);
  WaitUntil([] { return GetQueueStatus(QS_KEY) == 0; });
  EXPECT_EQ(GetFocus(), window_.encryptOption);
  EXPECT_EQ(LoopRunState().OperationMode, Operation::Encrypt);
  EXPECT_EQ(SendMessageW(window_.decryptOption, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // Were Enter a click of RunButton, the source dialog would open: it is noted and cancelled.
  bool dialogOpened = false;
  test::WhenDialogOpens([&](HWND dialog) {
    dialogOpened = true;
    test::CancelEveryDialog(dialog);
  });
  // From EncryptOption a backward step wraps to RunButton.
  ASSERT_EQ(Tab(true), window_.runButton);
  test::PressKey(VK_RETURN);
  WaitUntil([] { return GetQueueStatus(QS_KEY) == 0; });
  // Stopped before asserting so the dialog watch does not reach into later tests.
  test::StopWaitingForDialogs();
  EXPECT_FALSE(dialogOpened);
}

TEST_F(MainWindowTest, FocusComesBackAfterAnotherWindowWasActive) {
  Tab(false);
  ASSERT_EQ(Tab(false), window_.decryptOption);
  // An unowned top-level popup of the Static class, which takes activation from the main window.
  const HWND other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 100, 60, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  SetForegroundWindow(other);
  EXPECT_TRUE(WaitUntil([&] { return GetActiveWindow() == other; }));
  // Losing activation makes the window ask for the cues to be hidden.
  EXPECT_TRUE(FocusCuesHidden());

  // Closing the other window hands activation back without asking the window manager.
  DestroyWindow(other);
  EXPECT_TRUE(WaitUntil([&] { return GetActiveWindow() == window_.mainWindow; }));
  EXPECT_EQ(GetFocus(), window_.decryptOption);
}

// Compares the picture's pixels with the button face at (left, top) of the button.
int MismatchedPixels(HWND button, HBITMAP picture, int left, int top) {
  BITMAP size{};
  GetObjectW(picture, sizeof size, &size);
  const HDC memory = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(memory, picture);
  int mismatches = 0;
  for (int y = 0; y < size.bmHeight; ++y) {
    for (int x = 0; x < size.bmWidth; ++x) mismatches += GetPixel(memory, x, y) != PixelAt(button, left + x, top + y);
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  return mismatches;
}

// Each link button is 50 × 50 and each picture 25 × 25, so centred it starts at (50 − 25) / 2 =
// 12, and at 13 while pressed.
TEST_F(MainWindowTest, LinkButtonsShowTheirPicturesCentredAndOnePixelFurtherWhilePressed) {
  const std::pair<HWND, HBITMAP> rows[] = {{window_.keysLinkButton, gear_->Get()},
                                           {window_.helpLinkButton, questionMark_->Get()}};
  for (const auto& [button, picture] : rows) {
    Redraw(window_.mainWindow);
    EXPECT_EQ(MismatchedPixels(button, picture, 12, 12), 0);
    // The pixel just outside the picture's corner is plain button face.
    EXPECT_EQ(PixelAt(button, 11, 11), GetSysColor(COLOR_BTNFACE));

    // A press at the button's centre, (25, 25), sets BST_PUSHED and captures the mouse.
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(25, 25));
    Pump();
    EXPECT_EQ(SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
    EXPECT_EQ(MismatchedPixels(button, picture, 13, 13), 0);
    // Releasing the capture lets go without a click.
    ReleaseCapture();
    Pump();
    EXPECT_EQ(MismatchedPixels(button, picture, 12, 12), 0);
  }
}

// The program never disables its link buttons; were one disabled, it would show a grey copy.
TEST_F(MainWindowTest, ADisabledLinkButtonWouldShowAGreyCopyOfItsPicture) {
  const HWND button = window_.keysLinkButton;
  EnableWindow(button, FALSE);
  Redraw(window_.mainWindow);
  const HDC memory = CreateCompatibleDC(nullptr);
  const HGDIOBJ old = SelectObject(memory, gear_->Get());
  int mismatches = 0;
  for (int y = 0; y < 25; ++y) {
    for (int x = 0; x < 25; ++x) {
      const COLORREF colour = GetPixel(memory, x, y);
      // The grey copy uses the integer mean of the channels: (10, 20, 31) becomes 61 / 3 = 20 in
      // each.
      const int mean = (GetRValue(colour) + GetGValue(colour) + GetBValue(colour)) / 3;
      mismatches += PixelAt(button, 12 + x, 12 + y) != RGB(mean, mean, mean);
    }
  }
  SelectObject(memory, old);
  DeleteDC(memory);
  // Enabled again before asserting, so a failure leaves the button usable.
  EnableWindow(button, TRUE);
  EXPECT_EQ(mismatches, 0);
}

// The tooltip style includes TTS_ALWAYSTIP, so a tip must show over the main window while another
// window is active.
TEST_F(MainWindowTest, TipsShowOnOneLineAlsoWhileTheWindowIsInactive) {
  // Away from the centred MainWindow, so the pointer stays over RunButton.
  const HWND other = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0, 100, 60, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return GetActiveWindow() == other; }));
  RECT run{};
  GetWindowRect(window_.runButton, &run);
  // The cursor goes to RunButton's centre in screen coordinates.
  SetCursorPos((run.left + run.right) / 2, (run.top + run.bottom) / 2);
  const HWND tips = TooltipWindow();
  const bool shown = WaitUntil([&] { return IsWindowVisible(tips) != 0; });
  const std::wstring text = test::TextOf(tips);
  RECT tip{};
  GetClientRect(tips, &tip);
  const HDC dc = GetDC(tips);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(tips, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  ReleaseDC(tips, dc);
  // Cursor and window are put back before the assertions, so a failure leaves nothing behind.
  SetCursorPos(0, 0);
  DestroyWindow(other);

  ASSERT_TRUE(shown);
  EXPECT_EQ(text, L"Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien.");
  // Less than two text lines high means the tip was not wrapped.
  EXPECT_LT(tip.bottom - tip.top, 2 * metrics.tmHeight);
}

TEST_F(MainWindowTest, FocusRectangleSitsThreePixelsInsideAFocusedLinkButton) {
  const HWND button = window_.keysLinkButton;
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  Redraw(window_.mainWindow);
  for (int x = 3; x < 47; ++x) ASSERT_EQ(PixelAt(button, x, 3), face) << x;

  Tab(false);
  Tab(false);
  ASSERT_EQ(Tab(false), button);
  Redraw(window_.mainWindow);
  // A dotted line: every other pixel of the rectangle's edge differs from the face.
  int dots = 0;
  for (int x = 3; x < 47; ++x) dots += PixelAt(button, x, 3) != face;
  for (int y = 3; y < 47; ++y) dots += PixelAt(button, 3, y) != face;
  // The two edges checked hold 88 pixels; a dotted line differs on about half, so at least 40.
  EXPECT_GE(dots, 40);
  // One pixel further in is face again, so the line is one pixel thick.
  EXPECT_EQ(PixelAt(button, 4, 4), face);
  EXPECT_EQ(MismatchedPixels(button, gear_->Get(), 12, 12), 0);
}

// A window class of the same name that refuses every window takes the place of the program's own.
LRESULT CALLBACK RefuseWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Returning FALSE from WM_NCCREATE makes window creation fail.
  return message == WM_NCCREATE ? FALSE : DefWindowProcW(window, message, wParam, lParam);
}

TEST(StartUpTest, WithoutItsWindowTheProgramSaysSoAndEndsWithANonZeroCode) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Removes the program's own class from earlier tests so the refusing class can be registered
  // under its name.
  UnregisterClassW(MainWindowClassName, instance);
  WNDCLASSEXW refusing{};
  refusing.cbSize = sizeof refusing;
  refusing.lpfnWndProc = RefuseWindow;
  refusing.hInstance = instance;
  refusing.lpszClassName = MainWindowClassName;
  ASSERT_TRUE(RegisterClassExW(&refusing));

  std::wstring title, text;
  test::WhenDialogOpens([&](HWND box) {
    title = test::TextOf(box);
    // Reads the text of the box's child whose ID is 0xFFFF.
    text = test::TextOf(GetDlgItem(box, 0xFFFF));
    test::PressDialogButton(box, IDOK);
  });
  const int exitCode = RunKelvaris();
  test::StopWaitingForDialogs();
  // Removes the refusing class so it does not outlast this test.
  UnregisterClassW(MainWindowClassName, instance);

  EXPECT_NE(exitCode, 0);
  EXPECT_EQ(title, L"Kelvaris");
  EXPECT_EQ(text, L"Kelvaris kann sein Fenster nicht öffnen und wird beendet.");
}

}  // namespace
}  // namespace kelvaris
