/*
 * Drives the Windows program: RunKelvaris prepares common controls and COM, then either runs the
 * key maker alone or builds the main window, queues the files named on the command line, and pumps
 * messages until QuitRequested is set. The handlers below share file-scope state: the window
 * handles, the RunState of the selected operation, the dialog services and the SequenceRunning
 * flag. OpenFiles stores handed files and posts HandedFilesMessage, so the sequence starts from
 * the loop, not inside its caller. While a sequence is due or running, drops are refused and no
 * further files are queued.
 */
#include "window/win32/EventLoop.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <array>

#include "flows/HandedFiles.h"
#include "flows/KeyMaker.h"
#include "flows/RunSelectedOperation.h"
#include "services/DialogServices.h"
#include "window/BuildInfo.h"
#include "window/ButtonPicture.h"
#include "window/win32/ControlIds.h"
#include "window/win32/HandedPaths.h"
#include "window/win32/LinkButtons.h"
#include "window/win32/ProgressWindow.h"
#include "window/win32/Win32DialogServices.h"

namespace kelvaris {

// Checked before each GetMessageW, so the loop ends after the message in hand has been handled.
bool QuitRequested = false;

namespace {

constexpr wchar_t SessionEndReason[] =
    L"Kelvaris bricht den laufenden Vorgang ab und entfernt die unvollständige Datei.";
// Within the five seconds Windows gives a program at the end of the session.
constexpr DWORD SessionEndWaitMilliseconds = 4000;

MainWindowHandles Window;
HWND RememberedFocus = nullptr;
RunState State;
Win32DialogServices Dialogs;
// True while handed files are due or running, or a run from the button is under way; OpenFiles and
// OnFilesDropped refuse files while it is set.
bool SequenceRunning = false;
// Filled by OpenFiles and emptied by OnHandedFilesDue.
std::vector<HandedFile> DueFiles;
BitmapOwner QuestionMarkPicture;
BitmapOwner GearPicture;

// While a sequence is under way or due, the window takes no drop: the cursor says so.
void SetSequenceRunning(bool running) {
  SequenceRunning = running;
  // The window may already be destroyed when this runs, hence the IsWindow check.
  if (Window.mainWindow && IsWindow(Window.mainWindow)) DragAcceptFiles(Window.mainWindow, running ? FALSE : TRUE);
}

void RunFromButton() {
  // If handed files are already due, the flag stays set after the run; clearing it would let a
  // drop replace DueFiles before HandedFilesMessage arrives.
  const bool handedFilesDue = SequenceRunning;
  SetSequenceRunning(true);
  RunSelectedOperation(State, Dialogs);
  SetSequenceRunning(handedFilesDue);
}

void SelectOption(Operation mode) {
  // Exactly one of the two options ends up checked, matching mode.
  SendMessageW(Window.encryptOption, BM_SETCHECK, mode == Operation::Encrypt ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(Window.decryptOption, BM_SETCHECK, mode == Operation::Decrypt ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Copies unit by unit; wchar_t is 16 bits on Windows, so nothing changes.
std::u16string U16(const std::wstring& text) { return {text.begin(), text.end()}; }

struct ClickAction {
  int controlId;
  void (*action)();
};

// A click on any control not listed here does nothing.
const ClickAction ClickActions[] = {
    {EncryptOption, [] { State.OperationMode = Operation::Encrypt; }},
    {DecryptOption, [] { State.OperationMode = Operation::Decrypt; }},
    {KeysLinkButton, [] { OpenWebPage(KeysPageAddress); }},
    {HelpLinkButton, [] { OpenWebPage(HelpPageAddress); }},
    {RunButton, RunFromButton},
};

void PreparePlatform() {
  // Registers the bar classes (tooltips among them) and the progress bar before any window is
  // created.
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  CoInitialize(nullptr);
  PrepareDisplay();
}

// Pictures and fonts are released after the window, whose controls use them while they exist.
void ReleaseResources() {
  DestroyTooltips();
  DestroyMainWindow();
  // The pad transform closes its files on every path, so no file is open here.
  QuestionMarkPicture.Reset();
  GearPicture.Reset();
  DeleteFonts();
}

void ReportMissingWindow() { Dialogs.ShowMessageBox(MessageOf(MessageId::WindowMissing)); }

// GetKeyState is negative while the key is held down.
bool ModifierHeld() { return GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_MENU) < 0; }

void MoveFocus(bool backwards) {
  const std::array<HWND, 5> stops = {Window.encryptOption, Window.decryptOption, Window.keysLinkButton,
                                     Window.helpLinkButton, Window.runButton};
  const HWND focus = GetFocus();
  const int count = static_cast<int>(stops.size());
  int current = -1;
  for (int i = 0; i < count; ++i) {
    if (stops[i] && stops[i] == focus) current = i;
  }
  // Tries each stop once, starting next to the focused one and wrapping. Example with focus on
  // runButton (index 4): forwards, step 1 gives (4+1)%5 = 0, the encrypt option; backwards it
  // gives (4+4)%5 = 3. Without a focused stop, forwards starts at 0 and backwards at 4. Hidden,
  // disabled or missing stops are skipped; if none is usable, focus stays.
  for (int step = 1; step <= count; ++step) {
    const int index =
        current < 0 ? (backwards ? count - step : step - 1) : (current + (backwards ? count - step : step)) % count;
    const HWND stop = stops[index];
    if (stop && IsWindowVisible(stop) && IsWindowEnabled(stop)) {
      ShowFocusCues(Window.mainWindow);
      SetFocus(stop);
      return;
    }
  }
}

}  // namespace

// The system passes a change on only when the state really changes.
void ShowFocusCues(HWND mainWindow) {
  if (!mainWindow) return;
  // Clearing UISF_HIDEFOCUS makes the focus rectangles visible; HideFocusCues sets the flag again.
  SendMessageW(mainWindow, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
}

void HideFocusCues(HWND mainWindow) {
  if (!mainWindow) return;
  SendMessageW(mainWindow, WM_CHANGEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS), 0);
}

void AttachEventLoop(const MainWindowHandles& handles) {
  // Resets all shared state for the new window; OpenFiles needs Window.mainWindow, so this comes
  // first.
  Window = handles;
  ResetRunState(State);
  RememberedFocus = nullptr;
  QuitRequested = false;
  DueFiles.clear();
  SetSequenceRunning(false);
  ResumeDialogs();
}

bool KeyMakerRequested(const wchar_t* commandLine, std::vector<HandedFile>& files) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  if (!arguments) return false;
  // Only the first argument counts, in any letter case: "--SCHLUESSEL a.pdf b.pdf" gives files
  // a.pdf and b.pdf. In any later position the option is not recognised.
  std::wstring option = count > 1 ? arguments[1] : L"";
  for (wchar_t& c : option) c = static_cast<wchar_t>(towlower(c));
  const bool requested = option == L"/schluessel" || option == L"--schluessel";
  for (int i = 2; requested && i < count; ++i) files.push_back(HandedPath(U16(arguments[i])));
  LocalFree(arguments);
  return requested;
}

std::vector<HandedFile> FilesOnCommandLine(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  if (!arguments) return {};
  std::vector<HandedFile> files;
  // Skips the program name; with no further arguments the list is empty and OpenFiles does
  // nothing.
  for (int i = 1; i < count; ++i) files.push_back(HandedPath(U16(arguments[i])));
  LocalFree(arguments);
  return files;
}

bool OpenFiles(std::vector<HandedFile> paths) {
  // Refused while busy, with nothing to open, or before a window exists; on success the flag is
  // set at once, so a second call before the message arrives is refused.
  if (SequenceRunning || paths.empty() || !Window.mainWindow) return false;
  SetSequenceRunning(true);
  DueFiles = std::move(paths);
  PostMessageW(Window.mainWindow, HandedFilesMessage, 0, 0);
  return true;
}

bool SequenceUnderWay() { return SequenceRunning; }

RunState& LoopRunState() { return State; }

void OnFilesDropped(HDROP drop) {
  std::vector<HandedFile> paths;
  // While a sequence runs the count is 0: nothing is read, but DragFinish still releases the drop.
  const UINT count = SequenceRunning ? 0 : DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::wstring path(DragQueryFileW(drop, i, nullptr, 0), L'\0');
    // The first call gives the length without the NUL; the buffer size passed includes it, so the
    // NUL lands in std::wstring's terminator.
    DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size() + 1));
    paths.push_back(HandedPath(U16(path)));
  }
  DragFinish(drop);
  OpenFiles(std::move(paths));
}

void OnHandedFilesDue() {
  const std::vector<HandedFile> files = std::move(DueFiles);
  // Moved-from vectors have no guaranteed contents, so DueFiles is cleared explicitly.
  DueFiles.clear();
  if (files.empty()) return;
  // For each file as it comes due, the matching option is checked in the window.
  RunHandedFiles(State, Dialogs, files, [](Operation mode, std::u16string_view) { SelectOption(mode); });
  SetSequenceRunning(false);
}

void OnControlClicked(int controlId) {
  for (const ClickAction& click : ClickActions) {
    if (click.controlId == controlId) return click.action();
  }
}

void OnShortcut(int shortcutId) {
  if (shortcutId == NextTabStopShortcut) MoveFocus(false);
  if (shortcutId == PreviousTabStopShortcut) MoveFocus(true);
}

void OnCloseRequested() {
  QuitRequested = true;
  // A run ends as cancelled, quietly, and during the dialogue no run starts any more; the
  // loop then ends as after any close, once the dialogue has unwound.
  EndDialogsAndCancel();
  // A close request sent from outside arrives inside GetMessageW, which would wait on.
  PostMessageW(Window.mainWindow, WM_NULL, 0, 0);
}

bool OnQueryEndSession() {
  // Always returns true, so the session is never refused; a run under way is cancelled and a
  // reason is shown while the program holds up the end.
  if (!RunUnderWay()) return true;
  OnCloseRequested();
  // Windows shows this while the program holds up the end of the session.
  ShutdownBlockReasonCreate(Window.mainWindow, SessionEndReason);
  return true;
}

void OnEndSession(bool ending) {
  // The session end was called off, so the reason shown is removed.
  if (!ending) {
    ShutdownBlockReasonDestroy(Window.mainWindow);
    return;
  }
  OnCloseRequested();
  // The program may be ended as soon as this returns.
  CancelRunAndWait(SessionEndWaitMilliseconds);
  ShutdownBlockReasonDestroy(Window.mainWindow);
}

bool OnActivation(bool active) {
  if (!active) {
    const HWND focus = GetFocus();
    // Remembers the focus only if it was inside the main window.
    if (focus && IsChild(Window.mainWindow, focus)) RememberedFocus = focus;
    HideFocusCues(Window.mainWindow);
    return false;
  }
  // True only when focus was restored here.
  if (!RememberedFocus || !IsWindow(RememberedFocus)) return false;
  SetFocus(RememberedFocus);
  return true;
}

void HandleLoopMessage(MSG& message) {
  const bool mainWindowActive = Window.mainWindow && GetActiveWindow() == Window.mainWindow;
  // Holding Ctrl, Shift or Alt shows the focus cues, as a hint that keyboard navigation is in use.
  if (mainWindowActive && ModifierHeld()) ShowFocusCues(Window.mainWindow);
  // Shortcuts apply only while the main window itself is active, not inside a dialog.
  if (mainWindowActive && TranslateAcceleratorW(Window.mainWindow, MainWindowShortcuts(), &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int RunKelvaris() {
  QuitRequested = false;
  PreparePlatform();
  // The key maker alone, without the main window.
  if (std::vector<HandedFile> files; KeyMakerRequested(GetCommandLineW(), files)) {
    RunKeyMaker(Dialogs, files);
    return 0;
  }
  QuestionMarkPicture = LoadButtonPicture(QuestionMarkPictureData());
  GearPicture = LoadButtonPicture(GearPictureData());
  const MainWindowHandles handles = CreateMainWindow(GearPicture.Get(), QuestionMarkPicture.Get());
  // Returns 1 only when the main window could not be created.
  if (!handles.mainWindow) {
    ReportMissingWindow();
    ReleaseResources();
    return 1;
  }
  AttachEventLoop(handles);
  OpenFiles(FilesOnCommandLine(GetCommandLineW()));

  MSG message{};
  while (!QuitRequested && GetMessageW(&message, nullptr, 0, 0) > 0) HandleLoopMessage(message);
  ReleaseResources();
  return 0;
}

}  // namespace kelvaris
