/*
 * Drives real Win32 windows from tests. Pump feeds queued messages through HandleLoopMessage, and
 * WaitUntil repeats that until a condition holds or 20 seconds pass. The query helpers read class
 * names, texts, rectangles and pixels. Dialog handling rests on a thread timer and two file-scope
 * globals: WhenDialogOpens arms them, LookForDialog polls for an open dialog and hands it over,
 * and StopWaitingForDialogs clears both. Keys go in through SendInput or posted messages, and
 * SaveShortcutToNoFile writes a .lnk through COM.
 */
#include "WindowTestSupport.h"

// After windows.h, which they need.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>

#include "window/win32/EventLoop.h"

namespace kelvaris::test {

void Pump() {
  MSG message{};
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) HandleLoopMessage(message);
}

bool WaitUntil(const std::function<bool()>& condition) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    Pump();
    // The condition is checked before the deadline, so one that turns true on the last pump still
    // wins.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > giveUp) return false;
    // Sleeps up to 20 ms or until any input arrives, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

std::wstring ClassNameOf(HWND window) {
  wchar_t name[256] = {};
  const int length = GetClassNameW(window, name, 256);
  // GetClassNameW returns 0 on failure, which gives an empty string.
  return std::wstring(name, length > 0 ? length : 0);
}

std::wstring TextOf(HWND window) {
  wchar_t text[1024] = {};
  // WM_GETTEXT returns the copied count without the terminator, so text longer than 1023
  // characters comes back cut short.
  const LRESULT length = SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return std::wstring(text, static_cast<std::size_t>(length));
}

HWND FindDescendant(HWND parent, const std::wstring& windowClass) {
  struct Search {
    const std::wstring& windowClass;
    HWND found = nullptr;
  } search{windowClass};
  // EnumChildWindows visits every descendant, not only direct children; the callback stops at the
  // first case-insensitive class match.
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM state) {
        auto* search = reinterpret_cast<Search*>(state);
        if (_wcsicmp(ClassNameOf(child).c_str(), search->windowClass.c_str()) != 0) return TRUE;
        search->found = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

RECT RectInParent(HWND child) {
  RECT rect{};
  GetWindowRect(child, &rect);
  // Maps the screen-coordinate window rectangle, taken as two POINTs, into the parent's client
  // coordinates.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

void Redraw(HWND window) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Pump();
}

COLORREF PixelAt(HWND window, int x, int y) {
  const HDC dc = GetDC(window);
  const COLORREF colour = GetPixel(dc, x, y);
  ReleaseDC(window, dc);
  return colour;
}

namespace {

// The pending one-shot handler and the thread timer's id, 0 when no timer runs.
std::function<void(HWND)> DialogHandler;
UINT_PTR DialogTimer = 0;

HWND OpenDialogOfThisThread() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM result) {
        if (IsWindowVisible(window) && ClassNameOf(window) == L"#32770") {
          *reinterpret_cast<HWND*>(result) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

void CALLBACK LookForDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  const HWND dialog = OpenDialogOfThisThread();
  // The timer keeps polling every 50 ms until both a dialog and a handler exist.
  if (!dialog || !DialogHandler) return;
  KillTimer(nullptr, timer);
  DialogTimer = 0;
  // The handler is taken out and the global cleared before the call, so the handler can arm the
  // next one, as CancelEveryDialog does.
  const auto handler = std::move(DialogHandler);
  DialogHandler = nullptr;
  handler(dialog);
}

}  // namespace

void WhenDialogOpens(std::function<void(HWND)> handler) {
  DialogHandler = std::move(handler);
  // A running timer is kept, so a second call only replaces the handler.
  if (!DialogTimer) DialogTimer = SetTimer(nullptr, 0, 50, LookForDialog);
}

void StopWaitingForDialogs() {
  if (DialogTimer) KillTimer(nullptr, DialogTimer);
  DialogTimer = 0;
  DialogHandler = nullptr;
}

void CancelEveryDialog(HWND dialog) {
  PressDialogButton(dialog, IDCANCEL);
  // Re-arms itself, so each later dialog is cancelled too.
  WhenDialogOpens(CancelEveryDialog);
}

void PressDialogButton(HWND dialog, int button) {
  // Posted, so this returns before the dialog acts; lParam carries the button's handle as a real
  // click would.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

int DefaultButtonOf(HWND dialog) {
  const LRESULT answer = SendMessageW(dialog, DM_GETDEFID, 0, 0);
  // The id is used only if that control exists.
  if (HIWORD(answer) == DC_HASDEFID && GetDlgItem(dialog, LOWORD(answer))) return LOWORD(answer);
  // Otherwise the first of these four ids whose button has the default push style wins; 0 means
  // none.
  for (const int id : {IDOK, IDCANCEL, IDYES, IDNO}) {
    const HWND button = GetDlgItem(dialog, id);
    if (button && (GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) return id;
  }
  return 0;
}

bool PressEnterIn(HWND dialog) {
  GUITHREADINFO state{};
  state.cbSize = sizeof state;
  const DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
  const auto focusInDialog = [&] {
    // Focus counts only on a direct child of the dialog; the last successful call leaves hwndFocus
    // in state for the posts below.
    return GetGUIThreadInfo(thread, &state) && state.hwndFocus && GetParent(state.hwndFocus) == dialog;
  };
  if (!WaitUntil(focusInDialog)) return false;
  // Repeat count 1 and Enter's scan code 0x1C; the key-up form also sets the previous-state and
  // transition bits.
  PostMessageW(state.hwndFocus, WM_KEYDOWN, VK_RETURN, 0x001C0001);
  PostMessageW(state.hwndFocus, WM_KEYUP, VK_RETURN, 0xC01C0001);
  return true;
}

void SendKeys(const std::vector<KeyStroke>& strokes) {
  std::vector<INPUT> inputs;
  for (const KeyStroke& stroke : strokes) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = stroke.key;
    input.ki.dwFlags = stroke.up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  }
  // Injected input goes to whatever window has the focus, not to a chosen one.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void PressKey(WORD key) { SendKeys({{key, false}, {key, true}}); }

void PressShifted(WORD key) { SendKeys({{VK_SHIFT, false}, {key, false}, {key, true}, {VK_SHIFT, true}}); }

std::wstring WinePath(const std::string& unixPath) {
  std::wstring path = L"Z:";
  // Example: "/tmp/a" becomes "Z:\tmp\a".
  for (const char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(c));
  return path;
}

bool SaveShortcutToNoFile(const std::filesystem::path& at, ShortcutTo to) {
  // COM is uninitialised only when this call succeeded, which keeps the calls balanced.
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool saved = false;
  IShellLinkW* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                 reinterpret_cast<void**>(&link)))) {
    PIDLIST_ABSOLUTE item = nullptr;
    const bool set =
        to == ShortcutTo::Nothing ||
        (SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_CONTROLS, &item)) && SUCCEEDED(link->SetIDList(item)));
    // Freed on both paths; it stays null when no ID list was fetched.
    CoTaskMemFree(item);
    IPersistFile* file = nullptr;
    if (set && SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      saved = SUCCEEDED(file->Save(at.c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  if (SUCCEEDED(initialised)) CoUninitialize();
  return saved;
}

}  // namespace kelvaris::test
