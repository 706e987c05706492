/*
 * Builds the main window from the shared layout and routes its messages to the event loop. All
 * state lives in file-level globals. PrepareDisplay must run first, since the fonts use DpiY and
 * every control starts with DefaultFont. CreateMainWindow then makes the fonts, the window, its
 * controls, tooltips, shortcut table and background brush. MainWindowProc paints the background
 * and label colours itself and hands commands, drops, handed files, close, end of session and
 * activation to the EventLoop.h handlers. WM_NCDESTROY releases the per-window state.
 */
#include "window/win32/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "window/MainWindowLayout.h"
#include "window/win32/AccessibleNames.h"
#include "window/win32/ControlIds.h"
#include "window/win32/EventLoop.h"
#include "window/win32/LinkButtons.h"
#include "window/win32/Win32Handles.h"

namespace kelvaris {
namespace {

// Caption and system menu only: there is no sizing border and no minimise or maximise box, so the
// client size stays the one the layout is made for.
constexpr DWORD MainWindowStyle = WS_CAPTION | WS_SYSMENU;

// Vertical logical pixels per inch; stays 96 until PrepareDisplay reads the display.
int DpiY = 96;
// Owns the message font only when it was created. Otherwise DefaultFont is the stock GUI font,
// which nothing here deletes.
FontOwner CreatedDefaultFont;
HFONT DefaultFont = nullptr;

FontOwner TextFont;
FontOwner RunFont;
FontOwner TitleFont;

// The one main window; reset to null at WM_NCDESTROY and by DestroyMainWindow.
HWND Window = nullptr;
// Created along with the first tooltip and owned by Window.
HWND Tooltips = nullptr;
ShortcutsOwner Shortcuts;
BrushOwner BackgroundBrush;

// A label whose colours the window procedure hands out; no back colour means the system's button face.
struct LabelColours {
  HWND label = nullptr;
  COLORREF text = 0;
  // Set only for labels on the window background; backBrush then holds a brush of that colour,
  // which WM_CTLCOLORSTATIC hands back.
  std::optional<COLORREF> back;
  BrushOwner backBrush;
};
// One entry per coloured label; cleared at WM_NCDESTROY, which also deletes their brushes.
std::vector<LabelColours> ColouredLabels;

// What the shared layout leaves to Windows: each control's window class and style.
struct ControlKind {
  ControlId id;
  const wchar_t* windowClass;
  DWORD style;
};

// WS_GROUP on EncryptOption starts the radio group and WS_GROUP on RunButton starts a new one, so
// DecryptOption, which lacks it, shares the group with EncryptOption for arrow-key moves. Only
// controls with WS_TABSTOP take the focus by Tab.
const ControlKind Kinds[] = {
    {TitleLabel, L"Static", WS_GROUP | SS_NOPREFIX},
    {PromptLabel, L"Static", WS_GROUP | SS_NOPREFIX},
    {VersionLabel, L"Static", WS_GROUP | SS_NOPREFIX},
    {ReleaseLabel, L"Static", WS_GROUP | SS_NOPREFIX},
    {EncryptOption, L"Button", WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON},
    {DecryptOption, L"Button", WS_TABSTOP | BS_AUTORADIOBUTTON},
    {KeysLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON},
    {HelpLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON},
    {RunButton, L"Button", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON},
    {ModeFrame, L"Button", WS_GROUP | BS_GROUPBOX},
    {OuterFrame, L"Button", WS_GROUP | BS_GROUPBOX},
};

// Every id handed in must appear in Kinds, because the found element is dereferenced without a
// check.
const ControlKind& KindOf(ControlId id) {
  return *std::find_if(std::begin(Kinds), std::end(Kinds), [id](auto& c) { return c.id == id; });
}

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

COLORREF ColorRefOf(Colour colour) { return RGB(colour.red, colour.green, colour.blue); }

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// Each text font uses the layout's face at the points PointsOf gives for it, scaled by DpiY, so
// PrepareDisplay must already have run.
FontOwner CreateTextFont(ControlFont font) {
  return FontOwner(CreateFontW(FontHeight(PointsOf(font), DpiY), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0,
                               Wide(MainWindowFontFace)));
}

// Desktop, and any value not listed, falls through to DefaultFont.
HFONT FontFor(ControlFont font) {
  switch (font) {
    case ControlFont::Text:
      return TextFont.Get();
    case ControlFont::Run:
      return RunFont.Get();
    case ControlFont::Title:
      return TitleFont.Get();
    case ControlFont::Desktop:
      break;
  }
  return DefaultFont;
}

void ApplyFont(HWND control, HFONT font) {
  // TRUE redraws the control in the new font at once; a missing control or a font that failed to
  // be created is skipped.
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void ColourLabel(HWND label, const ControlLayout& layout) {
  // Labels without a text colour keep the system colours and get no entry.
  if (!label || !layout.textColour) return;
  LabelColours& colours = ColouredLabels.emplace_back();
  colours.label = label;
  colours.text = ColorRefOf(*layout.textColour);
  if (layout.background == ControlBackground::Window) {
    colours.back = ColorRefOf(MainWindowBackground);
    colours.backBrush.Reset(CreateSolidBrush(*colours.back));
  }
  // Repaints now, so the label sends WM_CTLCOLORSTATIC again and takes the new colours.
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void AddTooltip(HWND control, const wchar_t* text) {
  if (!control) return;
  if (!Tooltips) {
    // TTS_ALWAYSTIP shows tips even while the window is inactive, and TTS_NOPREFIX keeps
    // ampersands as written.
    Tooltips =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window, nullptr, Instance(), nullptr);
  }
  // The smaller structure, which version 5 of the common controls (no manifest) accepts.
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  // TTF_IDISHWND makes uId the control's own handle, and TTF_SUBCLASS lets the tooltip watch that
  // control's mouse messages without the window relaying them.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = Window;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<wchar_t*>(text);
  SendMessageW(Tooltips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void CentreOnPrimaryScreen(HWND window) {
  RECT outer{};
  GetWindowRect(window, &outer);
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
  const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
  // A window wider than the screen is placed at 0: on a 1920-pixel screen, a window 500 wide gives
  // x = 710 and one 2500 wide gives 0.
  const int x = (screenWidth - std::min<int>(outer.right - outer.left, screenWidth)) / 2;
  const int y = (screenHeight - std::min<int>(outer.bottom - outer.top, screenHeight)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void GiveShortcuts() {
  // Where this table translates keys, Tab and Shift+Tab arrive as WM_COMMAND with HIWORD 1 and no
  // control, which MainWindowProc hands to OnShortcut.
  ACCEL keys[] = {
      {FVIRTKEY, VK_TAB, NextTabStopShortcut},
      {FVIRTKEY | FSHIFT, VK_TAB, PreviousTabStopShortcut},
  };
  Shortcuts.Reset(CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys))));
}

// The control as the shared layout places it, with its picture when it shows one.
HWND AddControl(const ControlLayout& layout, HBITMAP picture) {
  const ControlKind& kind = KindOf(layout.id);
  // Only labels are centred: SS_CENTER means something else to a button.
  const DWORD style = WS_CHILD | WS_VISIBLE | kind.style | (layout.centred ? SS_CENTER : 0);
  // The control id doubles as the child-window id, so the LOWORD of WM_COMMAND names the control
  // that sent it.
  const HWND control = CreateWindowExW(0, kind.windowClass, layout.text ? Wide(layout.text) : nullptr, style, layout.x,
                                       layout.y, layout.width, layout.height, Window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(layout.id)), Instance(), nullptr);
  if (!control) return nullptr;
  // Each control gets the default font first, then its picture and colours, and last its own
  // layout font unless that is Desktop. A font that could not be created is skipped, so the
  // control keeps the default.
  ApplyFont(control, DefaultFont);
  ShowPictureOnButton(control, picture);
  ColourLabel(control, layout);
  if (layout.font != ControlFont::Desktop) ApplyFont(control, FontFor(layout.font));
  if (layout.tooltip) AddTooltip(control, Wide(layout.tooltip));
  // The tooltip text, or null, is passed along as the third argument.
  if (layout.accessibleName) GiveAccessibleName(control, Wide(layout.accessibleName), Wide(layout.tooltip));
  return control;
}

void GiveBackground() {
  // Until this brush exists, or if it cannot be made, OnEraseBackground fills with the system
  // button face.
  BackgroundBrush.Reset(CreateSolidBrush(ColorRefOf(MainWindowBackground)));
  InvalidateRect(Window, nullptr, TRUE);
}

LRESULT OnEraseBackground(HWND window, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  FillRect(dc, &client, BackgroundBrush ? BackgroundBrush.Get() : GetSysColorBrush(COLOR_BTNFACE));
  // Nonzero tells the system the background has been erased.
  return 1;
}

std::optional<LRESULT> OnLabelColours(HDC dc, HWND label) {
  for (const LabelColours& colours : ColouredLabels) {
    if (!label || label != colours.label) continue;
    SetTextColor(dc, colours.text);
    if (!colours.back) {
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      // A label on the button face gets the system face colour and brush, which needs no deleting.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    SetBkColor(dc, *colours.back);
    return reinterpret_cast<LRESULT>(colours.backBrush.Get());
  }
  // With no entry, the message goes on to DefWindowProcW and its default colours.
  return std::nullopt;
}

void OnDestroyed() {
  // The fonts and the DpiY stay; only what belongs to this window is released.
  Shortcuts.Reset();
  BackgroundBrush.Reset();
  ColouredLabels.clear();
  Window = nullptr;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return OnEraseBackground(window, reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORSTATIC:
      if (auto brush = OnLabelColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam))) return *brush;
      break;
    case WM_COMMAND:
      // Accelerators send HIWORD 1 with no control. Any message from a child arrives with its
      // handle in lParam, whatever its notification code. Menu commands (HIWORD 0, no control) are
      // dropped.
      if (lParam == 0 && HIWORD(wParam) == 1) {
        OnShortcut(LOWORD(wParam));
      } else if (lParam != 0) {
        OnControlClicked(LOWORD(wParam));
      }
      return 0;
    case WM_DROPFILES:
      OnFilesDropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    case HandedFilesMessage:
      OnHandedFilesDue();
      return 0;
    case WM_CLOSE:
      OnCloseRequested();
      return 0;
    case WM_QUERYENDSESSION:
      // TRUE lets the session end.
      return OnQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      return 0;
    case WM_ACTIVATE:
      // A handled activation returns 0 so DefWindowProcW does not move the focus itself; otherwise
      // the default behaviour sets it.
      if (OnActivation(LOWORD(wParam) != WA_INACTIVE)) return 0;
      break;
    case WM_NCDESTROY:
      // The state is released first, and DefWindowProcW still receives the message afterwards.
      OnDestroyed();
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterMainWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // There is no class background brush; WM_ERASEBKGND paints the background instead.
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = Instance();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = MainWindowClassName;
  RegisterClassExW(&windowClass);
}

}  // namespace

// A negative height asks CreateFontW for a character height: 9 points at 96 dpi is MulDiv(9, 96,
// 72) = 12, so -12, and at 120 dpi it is -15.
int FontHeight(int points, int dpiY) { return -MulDiv(points, dpiY, 72); }

void PrepareDisplay() {
  DpiY = 96;
  // When no display DC can be made, DpiY keeps 96.
  if (DeviceContextOwner display(CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr)); display) {
    DpiY = GetDeviceCaps(display.Get(), LOGPIXELSY);
  }
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    CreatedDefaultFont.Reset(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  DefaultFont = CreatedDefaultFont ? CreatedDefaultFont.Get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int DisplayDpiY() { return DpiY; }

HFONT DefaultControlFont() { return DefaultFont; }

MainWindowHandles CreateMainWindow(HBITMAP gearPicture, HBITMAP questionMarkPicture) {
  TextFont = CreateTextFont(ControlFont::Text);
  RunFont = CreateTextFont(ControlFont::Run);
  TitleFont = CreateTextFont(ControlFont::Title);

  RegisterMainWindowClass();
  RECT outer{0, 0, MainWindowClientWidth, MainWindowClientHeight};
  // Grows the layout's client size to the outer size this style needs, so the client area is
  // exactly MainWindowClientWidth by MainWindowClientHeight.
  AdjustWindowRectEx(&outer, MainWindowStyle, FALSE, 0);
  // Created at 0,0 and moved to the centre before it is shown.
  Window = CreateWindowExW(0, MainWindowClassName, Wide(MainWindowTitle), MainWindowStyle, 0, 0,
                           outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, Instance(), nullptr);
  if (!Window) return {};
  CentreOnPrimaryScreen(Window);
  ShowWindow(Window, SW_SHOWNORMAL);
  GiveShortcuts();
  GiveBackground();

  MainWindowHandles handles{Window};
  for (const ControlLayout& layout : MainWindowLayout) {
    // Only the two link buttons get pictures; every other control gets null, and
    // ShowPictureOnButton then leaves it unchanged.
    const HBITMAP picture = layout.id == KeysLinkButton   ? gearPicture
                            : layout.id == HelpLinkButton ? questionMarkPicture
                                                          : nullptr;
    const HWND control = AddControl(layout, picture);
    switch (layout.id) {
      case EncryptOption:
        handles.encryptOption = control;
        // Encrypt is the starting choice, checked before the event loop reads any state.
        if (control) SendMessageW(control, BM_SETCHECK, BST_CHECKED, 0);
        break;
      case DecryptOption:
        handles.decryptOption = control;
        break;
      case KeysLinkButton:
        handles.keysLinkButton = control;
        break;
      case HelpLinkButton:
        handles.helpLinkButton = control;
        break;
      case RunButton:
        handles.runButton = control;
        break;
      default:
        break;
    }
  }
  // The window starts with focus cues hidden (see HideFocusCues in EventLoop.h).
  HideFocusCues(Window);
  return handles;
}

HACCEL MainWindowShortcuts() { return Shortcuts.Get(); }

HWND TooltipWindow() { return Tooltips; }

void DestroyTooltips() {
  if (Tooltips) DestroyWindow(Tooltips);
  Tooltips = nullptr;
}

void DestroyMainWindow() {
  // Destroying the window sends WM_NCDESTROY, whose handler already clears Window and the
  // per-window state.
  if (Window) DestroyWindow(Window);
  Window = nullptr;
}

void DeleteFonts() {
  // Deleted last, after the controls that used these fonts are gone.
  TextFont.Reset();
  RunFont.Reset();
  TitleFont.Reset();
}

}  // namespace kelvaris
