// The dialog services on Windows: the common file dialogs and the system
// message box, each modal to the whole program.
#include "window/win32/Win32DialogServices.h"

#include <windows.h>

#include <commdlg.h>

#include <algorithm>
#include <string>

#include "pad/SystemPath.h"
#include "window/win32/ModalScope.h"
#include "window/win32/ProgressWindow.h"

namespace kelvaris {
namespace {

constexpr DWORD OpenDialogFlags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(OpenDialogFlags == 0x8080C);
constexpr std::size_t PathBufferCharacters = MaxPathCharacters + 1;

std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// MessageBoxW's buttons and icon for each kind of message.
UINT MessageBoxStyle(MessageKind kind) {
  switch (kind) {
    case MessageKind::Question:
      return MB_YESNO | MB_ICONQUESTION;
    case MessageKind::Caution:
      return MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    case MessageKind::Warning:
      return MB_OK | MB_ICONWARNING;
    case MessageKind::Information:
      return MB_OK | MB_ICONINFORMATION;
    case MessageKind::Error:
      return MB_OK | MB_ICONERROR;
    case MessageKind::Plain:
      break;
  }
  return MB_OK;
}

MessageAnswer AnswerOf(int result) {
  switch (result) {
    case 0:
      return MessageAnswer::None;
    case IDYES:
      return MessageAnswer::Yes;
    case IDNO:
      return MessageAnswer::No;
    default:
      return MessageAnswer::Ok;
  }
}

// "label|pattern" with every bar a NUL, ended by two NULs.
std::wstring FilterList(std::u16string_view filter) {
  std::wstring list = Wide(filter);
  std::replace(list.begin(), list.end(), L'|', L'\0');
  list.push_back(L'\0');
  return list;
}

// One common file dialog, opened on `proposedPath`'s folder and name where one is given. The
// folder goes in lpstrFile too: Windows passes over lpstrInitialDir for the folder last used
// when a program passes the same one again, but never over a path in lpstrFile. Both kinds
// take the same flags: the save dialog asks nothing about an existing file, since a key is
// never written over one, and says so.
std::u16string ShowFileDialog(BOOL(WINAPI* show)(OPENFILENAMEW*), std::u16string_view title, std::u16string_view filter,
                              std::u16string_view proposedPath) {
  if (DialogsEnded()) return {};
  const std::wstring caption = Wide(title);
  const std::wstring filterList = FilterList(filter);
  const std::wstring proposed = Wide(proposedPath);
  const std::size_t slash = proposed.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : proposed.substr(0, slash + 1);
  wchar_t path[PathBufferCharacters] = {};
  proposed.copy(path, std::min(proposed.size(), PathBufferCharacters - 1));

  ModalScope modal;
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = modal.Owner();
  dialog.lpstrFilter = filterList.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path;
  dialog.nMaxFile = PathBufferCharacters;
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = caption.c_str();
  dialog.Flags = OpenDialogFlags;
  // A close request while the dialog was open: the choice no longer counts.
  if (!show(&dialog) || DialogsEnded()) return {};

  const std::size_t length = std::find(path, path + PathBufferCharacters, L'\0') - path;
  // A short name typed into the dialog stands for the file's own name.
  const std::u16string chosen = SystemPath(std::u16string(path, path + length));
  if (chosen.size() > MaxPathCharacters) return {};
  return chosen;
}

}  // namespace

std::u16string Win32DialogServices::ShowOpenFileDialog(std::u16string_view title, std::u16string_view filter) {
  return ShowFileDialog(GetOpenFileNameW, title, filter, {});
}

std::u16string Win32DialogServices::ShowSaveFileDialog(std::u16string_view title, std::u16string_view filter,
                                                       std::u16string_view proposedPath) {
  return ShowFileDialog(GetSaveFileNameW, title, filter, proposedPath);
}

MessageAnswer Win32DialogServices::ShowMessageBox(const Message& message) {
  if (DialogsEnded()) return MessageAnswer::None;
  const std::wstring caption = Wide(message.title);
  const std::wstring text = Wide(message.text);
  ModalScope modal;
  const int result = MessageBoxW(modal.Owner(), text.c_str(), caption.c_str(), MessageBoxStyle(message.kind));
  return DialogsEnded() ? MessageAnswer::None : AnswerOf(result);
}

}  // namespace kelvaris
