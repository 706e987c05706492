// Kernel handles in the Win32 file layer: one owner that closes each, and the counted calls'
// failures (pad/FileCalls.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "pad/FileCalls.h"
#include "pad/win32/Owned.h"

namespace kelvaris::win32 {

// Closing keeps the last error as it was, so an owner that goes on a failure path leaves that
// failure's error.
inline void CloseKeepingLastError(HANDLE handle) {
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
}

using OwnedHandle = Owned<HANDLE, CloseKeepingLastError>;

// Counts `call` in the record; true when the test makes it fail, with the last error set as
// the system would.
inline bool Fails(FileCall call, DWORD error = ERROR_ACCESS_DENIED) {
  if (!FileCallFails(call)) return false;
  SetLastError(error);
  return true;
}

inline std::wstring Wide(std::u16string_view path) { return std::wstring(path.begin(), path.end()); }

}  // namespace kelvaris::win32
