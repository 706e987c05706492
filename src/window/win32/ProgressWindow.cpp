// A long run on Windows: the work runs on a thread of its own while this
// thread keeps the program's windows answering; from half a second on, a
// progress window shows how far it is and offers to cancel.
#include "window/win32/ProgressWindow.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "flows/ProgressText.h"
#include "window/win32/ModalScope.h"
#include "window/win32/Win32DialogServices.h"
#include "window/win32/Win32Handles.h"

namespace kelvaris {
namespace {

constexpr UINT WorkDoneMessage = WM_APP + 1;
constexpr UINT_PTR ShowTimer = 1;
constexpr UINT_PTR UpdateTimer = 2;
constexpr int ClientWidth = 360;
constexpr int ClientHeight = 128;
constexpr int Margin = 12;
constexpr int BarSteps = 1000;

std::atomic<bool> Running{false};
bool Ended = false;
// The thread of the run under way, for a wait at the end of the session.
HANDLE CurrentWorker = nullptr;

struct ProgressState {
  std::wstring caption;
  HWND owner = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // Written by the work's thread, read by this one.
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
  bool finished = false;
  std::wstring shownText;
  FontOwner font;
  ITaskbarList3* taskbar = nullptr;
};

ProgressState* StateOf(HWND window) {
  return reinterpret_cast<ProgressState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

void RequestCancel() { PadCancelRequested = true; }

void Update(HWND window, ProgressState& state) {
  const std::int64_t done = state.done;
  const std::int64_t total = state.total;
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - state.start).count();
  const std::wstring text = Wide(ProgressText(done, total, elapsed));
  if (text != state.shownText) {
    SetDlgItemTextW(window, ProgressTextLabel, text.c_str());
    state.shownText = text;
  }
  const auto steps =
      total > 0 ? static_cast<WPARAM>(static_cast<double>(done) / static_cast<double>(total) * BarSteps) : 0;
  SendDlgItemMessageW(window, ProgressBar, PBM_SETPOS, steps, 0);
  if (state.taskbar && state.owner) {
    state.taskbar->SetProgressValue(state.owner, static_cast<ULONGLONG>(done), static_cast<ULONGLONG>(total));
  }
}

// The taskbar button shows the progress too, where the system offers it.
void StartTaskbarProgress(ProgressState& state) {
  if (!state.owner) return;
  void* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, &taskbar))) return;
  state.taskbar = static_cast<ITaskbarList3*>(taskbar);
  if (FAILED(state.taskbar->HrInit())) {
    state.taskbar->Release();
    state.taskbar = nullptr;
    return;
  }
  state.taskbar->SetProgressState(state.owner, TBPF_NORMAL);
}

void EndTaskbarProgress(ProgressState& state) {
  if (!state.taskbar) return;
  state.taskbar->SetProgressState(state.owner, TBPF_NOPROGRESS);
  state.taskbar->Release();
  state.taskbar = nullptr;
}

void Show(HWND window, ProgressState& state) {
  RECT frame{};
  GetWindowRect(window, &frame);
  RECT area{};
  if (state.owner) {
    GetWindowRect(state.owner, &area);
  } else {
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  SetWindowPos(window, nullptr, (area.left + area.right - width) / 2, (area.top + area.bottom - height) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Update(window, state);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(GetDlgItem(window, IDCANCEL));
  StartTaskbarProgress(state);
}

HWND AddControl(HWND window, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id, int y, int height,
                HFONT font, int x = Margin, int width = ClientWidth - 2 * Margin) {
  const HWND control =
      CreateWindowExW(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height, window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void CreateControls(HWND window, ProgressState& state) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  state.font.Reset(CreateFontIndirectW(&metrics.lfMessageFont));
  const HFONT font = state.font.Get();
  AddControl(window, L"STATIC", state.caption.c_str(), SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, ProgressCaptionLabel,
             Margin, 18, font);
  const HWND bar = AddControl(window, PROGRESS_CLASSW, L"", 0, ProgressBar, 36, 18, font);
  SendMessageW(bar, PBM_SETRANGE32, 0, BarSteps);
  AddControl(window, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, ProgressTextLabel, 62, 18, font);
  const std::wstring cancel = Wide(CancelButtonText);
  AddControl(window, L"BUTTON", cancel.c_str(), BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL, 90, 26, font,
             ClientWidth - Margin - 96, 96);
}

LRESULT CALLBACK ProgressWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ProgressState* state = StateOf(window);
  switch (message) {
    case WM_NCCREATE:
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      break;
    case WM_CREATE:
      CreateControls(window,
                     *reinterpret_cast<ProgressState*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      return 0;
    // Esc and Enter arrive as IDCANCEL and IDOK; a click on the button as IDCANCEL.
    case WM_COMMAND:
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) RequestCancel();
      return 0;
    // Closing the window asks for the same as its button; the window stays until the work has ended.
    case WM_CLOSE:
      RequestCancel();
      return 0;
    case WM_TIMER:
      if (!state) break;
      if (wParam == ShowTimer) {
        KillTimer(window, ShowTimer);
        Show(window, *state);
      } else if (wParam == UpdateTimer && IsWindowVisible(window)) {
        Update(window, *state);
      }
      return 0;
    case WorkDoneMessage:
      if (state) state->finished = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterProgressClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  if (GetClassInfoExW(GetModuleHandleW(nullptr), ProgressWindowClassName, &windowClass)) return true;
  windowClass.lpfnWndProc = &ProgressWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = ProgressWindowClassName;
  return RegisterClassExW(&windowClass) != 0;
}

// Hidden until the run has taken long enough to be worth showing.
HWND CreateProgressWindow(ProgressState& state) {
  if (!RegisterProgressClass()) return nullptr;
  constexpr DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  constexpr DWORD extendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  RECT frame{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&frame, style, FALSE, extendedStyle);
  const std::wstring title = Wide(ProgressTitle);
  return CreateWindowExW(extendedStyle, ProgressWindowClassName, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                         frame.right - frame.left, frame.bottom - frame.top, state.owner, nullptr,
                         GetModuleHandleW(nullptr), &state);
}

}  // namespace

bool RunUnderWay() { return Running; }

void EndDialogsAndCancel() {
  Ended = true;
  RequestCancel();
}

bool DialogsEnded() { return Ended; }

void ResumeDialogs() { Ended = false; }

bool CancelRunAndWait(DWORD maxMilliseconds) {
  RequestCancel();
  const HANDLE worker = CurrentWorker;
  return !worker || WaitForSingleObject(worker, maxMilliseconds) == WAIT_OBJECT_0;
}

namespace {

struct WorkerJob {
  const ProgressWork* work;
  ProgressState* state;
  HWND window;
  PadOutcome outcome = PadOutcome::Cancelled;
};

// Nothing the work throws may leave its thread: it ends the run as a failure, its files
// closed and its temporary file removed on the way out.
DWORD WINAPI RunWork(void* parameter) {
  auto& job = *static_cast<WorkerJob*>(parameter);
  try {
    job.outcome = (*job.work)([state = job.state](std::int64_t done, std::int64_t total) {
      state->total = total;
      state->done = done;
    });
  } catch (...) {
    job.outcome = PadOutcome::TargetIncomplete;
  }
  PostMessageW(job.window, WorkDoneMessage, 0, 0);
  return 0;
}

// Whatever way RunWithProgress is left, the worker is stopped and waited for before
// its state goes, the owner is enabled again and the progress window destroyed.
class RunGuard {
 public:
  RunGuard(HWND window, ProgressState& state, bool ownerEnabled)
      : window_(window), state_(state), ownerEnabled_(ownerEnabled) {}
  ~RunGuard() {
    if (worker_) {
      if (WaitForSingleObject(worker_, 0) != WAIT_OBJECT_0) RequestCancel();
      WaitForSingleObject(worker_, INFINITE);
      CurrentWorker = nullptr;
      CloseHandle(worker_);
    }
    Running = false;
    EndTaskbarProgress(state_);
    // Enabled again before the window goes, so activation returns to it.
    if (ownerEnabled_) EnableWindow(state_.owner, TRUE);
    DestroyWindow(window_);
  }
  RunGuard(const RunGuard&) = delete;
  RunGuard& operator=(const RunGuard&) = delete;

  void Started(HANDLE worker) {
    worker_ = worker;
    CurrentWorker = worker;
    Running = true;
  }

 private:
  HWND window_;
  ProgressState& state_;
  bool ownerEnabled_;
  HANDLE worker_ = nullptr;
};

// Runs this thread's messages until the worker has ended: the thread itself is waited
// on, so an end is seen even when the done message is lost. Returns the exit code of a
// WM_QUIT seen meanwhile, which is posted again afterwards.
std::optional<WPARAM> PumpUntilEnded(HWND window, ProgressState& state, HANDLE worker) {
  std::optional<WPARAM> quit;
  while (!state.finished) {
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &worker, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) break;
    MSG message{};
    while (!state.finished && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = message.wParam;
        RequestCancel();
        continue;
      }
      if (IsWindowVisible(window) && IsDialogMessageW(window, &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return quit;
}

}  // namespace

PadOutcome Win32DialogServices::RunWithProgress(std::u16string_view caption, const ProgressWork& work) {
  // A close request during the dialogue: no run starts any more.
  if (DialogsEnded()) return PadOutcome::Cancelled;
  PadCancelRequested = false;
  ModalScope modal;
  ProgressState state;
  state.caption = Wide(caption);
  state.owner = modal.Owner();
  const HWND window = CreateProgressWindow(state);
  if (!window) {
    try {
      return work({});
    } catch (...) {
      return PadOutcome::TargetIncomplete;
    }
  }
  // As any modal dialog does with its owner.
  const bool ownerEnabled = state.owner && IsWindowEnabled(state.owner);
  RunGuard guard(window, state, ownerEnabled);
  if (ownerEnabled) EnableWindow(state.owner, FALSE);
  SetTimer(window, ShowTimer, ProgressDelayMilliseconds, nullptr);
  SetTimer(window, UpdateTimer, ProgressUpdateMilliseconds, nullptr);

  WorkerJob job{&work, &state, window};
  const HANDLE worker = CreateThread(nullptr, 0, &RunWork, &job, 0, nullptr);
  if (!worker) return PadOutcome::TargetIncomplete;
  guard.Started(worker);
  const std::optional<WPARAM> quit = PumpUntilEnded(window, state, worker);
  WaitForSingleObject(worker, INFINITE);
  if (quit) PostQuitMessage(static_cast<int>(*quit));
  return job.outcome;
}

}  // namespace kelvaris
