/*
 * These functions rename a file through its handle with FILE_RENAME_INFO and set or clear its
 * delete-on-close mark. MoveIntoPlace clears the mark only for the length of each rename try and
 * sets it again after a refusal. A sharing or access refusal is tried again after 50 ms pauses
 * until two seconds have passed.
 */
#include "pad/win32/HandleMove.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "pad/win32/OwnedHandle.h"

namespace kelvaris::win32 {
namespace {

// How long a move refused by a scanner or indexer that holds the old target is tried again.
constexpr DWORD MoveRetryMilliseconds = 2000;
constexpr DWORD MoveRetryPause = 50;

bool MoveTo(HANDLE file, const std::wstring& path, bool replace) {
  // FILE_RENAME_INFO ends in a name array, so the buffer is the offset of FileName plus the path
  // and a terminator. FileNameLength counts bytes without that terminator.
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + (path.size() + 1) * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  std::copy(path.begin(), path.end(), rename->FileName);
  return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != 0;
}

bool RefusedByAnotherHolder(DWORD error) { return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED; }

}  // namespace

bool SetDeletionMark(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

bool MoveIntoPlace(HANDLE temporary, const std::wstring& finalName, bool replace,
                   const std::function<bool()>& stillThere, DWORD& error) {
  const FileCall step = replace ? FileCall::Replace : FileCall::Place;
  const ULONGLONG until = GetTickCount64() + MoveRetryMilliseconds;
  for (;;) {
    if (replace && !stillThere()) {
      error = ERROR_FILE_NOT_FOUND;
      return false;
    }
    // Unmarked for the move alone: a program killed while it waits leaves nothing.
    if (!SetDeletionMark(temporary, false)) {
      error = GetLastError();
      return false;
    }
    const bool moved = !Fails(step, ERROR_WRITE_PROTECT) && MoveTo(temporary, finalName, replace);
    // The error is read straight after the try, before SetDeletionMark can change it, so it is the
    // move's own.
    error = GetLastError();
    if (moved) return true;
    SetDeletionMark(temporary, true);
    // Any other error ends the loop at once; with 50 ms pauses there are at most about forty
    // tries.
    if (!RefusedByAnotherHolder(error) || GetTickCount64() >= until) return false;
    Sleep(MoveRetryPause);
  }
}

}  // namespace kelvaris::win32
