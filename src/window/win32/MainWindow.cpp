#include "window/win32/MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <optional>
#include <string>

#include "window/BuildInfo.h"
#include "window/LinkButtonTexts.h"
#include "window/win32/AccessibleNames.h"
#include "window/win32/ControlIds.h"
#include "window/win32/EventLoop.h"
#include "window/win32/LinkButtons.h"
#include "window/win32/Win32Handles.h"

namespace kelvaris {
namespace {

constexpr DWORD MainWindowStyle = WS_CAPTION | WS_SYSMENU;
constexpr wchar_t FontFace[] = L"Arial Rounded MT Bold";

int DpiY = 96;
FontOwner CreatedDefaultFont;
HFONT DefaultFont = nullptr;

FontOwner TextFont;
FontOwner RunFont;
FontOwner TitleFont;

HWND Window = nullptr;
HWND Tooltips = nullptr;
ShortcutsOwner Shortcuts;
BrushOwner BackgroundBrush;

// A label whose colours the window procedure hands out; no back colour means the system's button face.
struct LabelColours {
  HWND label = nullptr;
  COLORREF text = 0;
  std::optional<COLORREF> back;
  BrushOwner backBrush;
};
LabelColours TitleColours;
LabelColours PromptColours;

struct ControlLayout {
  ControlId id;
  const wchar_t* windowClass;
  DWORD style;
  int x, y, width, height;
  const wchar_t* text;
};

const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

const ControlLayout Layout[] = {
    {TitleLabel, L"Static", WS_GROUP | SS_NOPREFIX | SS_CENTER, 70, 6, 150, 40, L"Kelvaris"},
    {PromptLabel, L"Static", WS_GROUP | SS_NOPREFIX | SS_CENTER, 20, 55, 250, 20, L"Bitte treffen Sie eine Wahl:"},
    {VersionLabel, L"Static", WS_GROUP | SS_NOPREFIX, 12, 32, 40, 20, Wide(VersionText)},
    {ReleaseLabel, L"Static", WS_GROUP | SS_NOPREFIX, 220, 32, 70, 20, Wide(ReleaseText)},
    {EncryptOption, L"Button", WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON, 30, 85, 120, 20, L"Verschlüsseln"},
    {DecryptOption, L"Button", WS_TABSTOP | BS_AUTORADIOBUTTON, 150, 85, 115, 20, L"Entschlüsseln"},
    {KeysLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON, 20, 117, 50, 50, nullptr},
    {HelpLinkButton, L"Button", WS_TABSTOP | BS_PUSHBUTTON, 220, 117, 50, 50, nullptr},
    {RunButton, L"Button", WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON, 80, 117, 130, 50, L"Ausführen"},
    {ModeFrame, L"Button", WS_GROUP | BS_GROUPBOX, 20, 70, 250, 40, L""},
    {OuterFrame, L"Button", WS_GROUP | BS_GROUPBOX, 10, 40, 270, 137, L""},
};

const ControlLayout& LayoutOf(ControlId id) {
  return *std::find_if(std::begin(Layout), std::end(Layout), [id](auto& c) { return c.id == id; });
}

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

FontOwner CreateTextFont(int points) {
  return FontOwner(CreateFontW(FontHeight(points, DpiY), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, 0, FontFace));
}

void ApplyFont(HWND control, HFONT font) {
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

HWND AddControl(ControlId id) {
  const ControlLayout& layout = LayoutOf(id);
  const HWND control = CreateWindowExW(0, layout.windowClass, layout.text, WS_CHILD | WS_VISIBLE | layout.style,
                                       layout.x, layout.y, layout.width, layout.height, Window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
  ApplyFont(control, DefaultFont);
  return control;
}

void SetLabelTextColour(LabelColours& colours, HWND label, COLORREF text) {
  if (!label) return;
  colours.label = label;
  colours.text = text;
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void SetLabelBackColour(LabelColours& colours, HWND label, COLORREF back) {
  if (!label) return;
  colours.back = back;
  colours.backBrush.Reset(CreateSolidBrush(back));
  RedrawWindow(label, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void AddTooltip(HWND control, const wchar_t* text) {
  if (!control) return;
  if (!Tooltips) {
    Tooltips =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Window, nullptr, Instance(), nullptr);
  }
  // The smaller structure, which version 5 of the common controls (no manifest) accepts.
  TTTOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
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
  const int x = (screenWidth - std::min<int>(outer.right - outer.left, screenWidth)) / 2;
  const int y = (screenHeight - std::min<int>(outer.bottom - outer.top, screenHeight)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void GiveShortcuts() {
  ACCEL keys[] = {
      {FVIRTKEY, VK_TAB, NextTabStopShortcut},
      {FVIRTKEY | FSHIFT, VK_TAB, PreviousTabStopShortcut},
  };
  Shortcuts.Reset(CreateAcceleratorTableW(keys, static_cast<int>(std::size(keys))));
}

void GiveBackground() {
  BackgroundBrush.Reset(CreateSolidBrush(MainWindowBackground));
  InvalidateRect(Window, nullptr, TRUE);
}

LRESULT OnEraseBackground(HWND window, HDC dc) {
  RECT client{};
  GetClientRect(window, &client);
  FillRect(dc, &client, BackgroundBrush ? BackgroundBrush.Get() : GetSysColorBrush(COLOR_BTNFACE));
  return 1;
}

std::optional<LRESULT> OnLabelColours(HDC dc, HWND label) {
  for (LabelColours* colours : {&TitleColours, &PromptColours}) {
    if (!label || label != colours->label) continue;
    SetTextColor(dc, colours->text);
    if (!colours->back) {
      SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    SetBkColor(dc, *colours->back);
    return reinterpret_cast<LRESULT>(colours->backBrush.Get());
  }
  return std::nullopt;
}

void OnDestroyed() {
  Shortcuts.Reset();
  BackgroundBrush.Reset();
  TitleColours = {};
  PromptColours = {};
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
      return OnQueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      OnEndSession(wParam != FALSE);
      return 0;
    case WM_ACTIVATE:
      if (OnActivation(LOWORD(wParam) != WA_INACTIVE)) return 0;
      break;
    case WM_NCDESTROY:
      OnDestroyed();
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterMainWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = MainWindowProc;
  windowClass.hInstance = Instance();
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = MainWindowClassName;
  RegisterClassExW(&windowClass);
}

}  // namespace

int FontHeight(int points, int dpiY) { return -MulDiv(points, dpiY, 72); }

void PrepareDisplay() {
  DpiY = 96;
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
  TextFont = CreateTextFont(10);
  RunFont = CreateTextFont(12);
  TitleFont = CreateTextFont(22);

  RegisterMainWindowClass();
  RECT outer{0, 0, MainWindowClientWidth, MainWindowClientHeight};
  AdjustWindowRectEx(&outer, MainWindowStyle, FALSE, 0);
  Window = CreateWindowExW(0, MainWindowClassName, MainWindowTitle, MainWindowStyle, 0, 0, outer.right - outer.left,
                           outer.bottom - outer.top, nullptr, nullptr, Instance(), nullptr);
  if (!Window) return {};
  CentreOnPrimaryScreen(Window);
  ShowWindow(Window, SW_SHOWNORMAL);
  GiveShortcuts();
  GiveBackground();

  MainWindowHandles handles{Window};
  const HWND title = AddControl(TitleLabel);
  SetLabelTextColour(TitleColours, title, RGB(255, 0, 0));
  ApplyFont(title, TitleFont.Get());

  const HWND prompt = AddControl(PromptLabel);
  SetLabelTextColour(PromptColours, prompt, RGB(0, 0, 0));
  SetLabelBackColour(PromptColours, prompt, MainWindowBackground);
  ApplyFont(prompt, TextFont.Get());

  AddControl(VersionLabel);
  AddControl(ReleaseLabel);

  handles.encryptOption = AddControl(EncryptOption);
  ApplyFont(handles.encryptOption, TextFont.Get());
  AddTooltip(handles.encryptOption, L"Wählen Sie hier die Verschlüsselung aus.");
  if (handles.encryptOption) SendMessageW(handles.encryptOption, BM_SETCHECK, BST_CHECKED, 0);

  handles.decryptOption = AddControl(DecryptOption);
  ApplyFont(handles.decryptOption, TextFont.Get());
  AddTooltip(handles.decryptOption, L"Wählen Sie hier die Entschlüsselung aus.");

  handles.keysLinkButton = AddControl(KeysLinkButton);
  ShowPictureOnButton(handles.keysLinkButton, gearPicture);
  AddTooltip(handles.keysLinkButton, Wide(KeysLinkButtonTooltip));
  GiveAccessibleName(handles.keysLinkButton, Wide(KeysLinkButtonAccessibleName), Wide(KeysLinkButtonTooltip));

  handles.helpLinkButton = AddControl(HelpLinkButton);
  ShowPictureOnButton(handles.helpLinkButton, questionMarkPicture);
  AddTooltip(handles.helpLinkButton, Wide(HelpLinkButtonTooltip));
  GiveAccessibleName(handles.helpLinkButton, Wide(HelpLinkButtonAccessibleName), Wide(HelpLinkButtonTooltip));

  handles.runButton = AddControl(RunButton);
  AddTooltip(handles.runButton, L"Hier starten Sie den Vorgang der Ver- oder Entschlüsselung von Dateien.");
  ApplyFont(handles.runButton, RunFont.Get());

  AddControl(ModeFrame);
  AddControl(OuterFrame);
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
  if (Window) DestroyWindow(Window);
  Window = nullptr;
}

void DeleteFonts() {
  TextFont.Reset();
  RunFont.Reset();
  TitleFont.Reset();
}

}  // namespace kelvaris
