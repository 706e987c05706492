// MainWindow: its fonts, colours, eleven controls and tooltips, as window/MainWindowLayout.h
// lays them out.
#pragma once

#include <windows.h>

namespace kelvaris {

inline constexpr wchar_t MainWindowClassName[] = L"KelvarisMainWindow";

// The window and the five controls whose clicks the event loop acts on.
struct MainWindowHandles {
  HWND mainWindow = nullptr;
  HWND encryptOption = nullptr;
  HWND decryptOption = nullptr;
  HWND keysLinkButton = nullptr;
  HWND helpLinkButton = nullptr;
  HWND runButton = nullptr;
};

// Before any window exists: the display's vertical DPI (96 without a display
// DC) and DefaultControlFont.
void PrepareDisplay();
int DisplayDpiY();
HFONT DefaultControlFont();

// Character height of a font of `points` at `dpiY`.
int FontHeight(int points, int dpiY);

// Creates the three fonts, MainWindow (shown, centred, active) and its
// controls; all handles are empty when MainWindow cannot be created.
MainWindowHandles CreateMainWindow(HBITMAP gearPicture, HBITMAP questionMarkPicture);

HACCEL MainWindowShortcuts();
HWND TooltipWindow();

// Shut-down, in this order.
void DestroyTooltips();
void DestroyMainWindow();
void DeleteFonts();

}  // namespace kelvaris
