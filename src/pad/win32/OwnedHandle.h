// Kernel handles in the Win32 file layer: one owner that closes each, and the counted calls'
// failures (pad/FileCalls.h).
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "pad/FileCalls.h"

namespace kelvaris::win32 {

// One handle and the duty to close it: move-only, closed when it goes or is reset. Both
// nullptr and INVALID_HANDLE_VALUE count as none. Closing keeps the last error as it was, so
// an owner that goes on a failure path leaves that failure's error.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    Reset(other.Release());
    return *this;
  }

  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Gives the handle up without closing it.
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes the one held, if any, and holds `handle`.
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (*this) {
      const DWORD error = GetLastError();
      CloseHandle(handle_);
      SetLastError(error);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Counts `call` in the record; true when the test makes it fail, with the last error set as
// the system would.
inline bool Fails(FileCall call, DWORD error = ERROR_ACCESS_DENIED) {
  if (!FileCallFails(call)) return false;
  SetLastError(error);
  return true;
}

inline std::wstring Wide(std::u16string_view path) { return std::wstring(path.begin(), path.end()); }

}  // namespace kelvaris::win32
