// The owner of a Win32 handle: move-only, and `Free` called on it when it goes or is reset.
// Both nullptr and INVALID_HANDLE_VALUE count as empty.
#pragma once

#include <windows.h>

#include <utility>

namespace kelvaris {

template <typename Handle, auto Free>
class Owned {
 public:
  Owned() = default;
  explicit Owned(Handle handle) : handle_(handle) {}
  ~Owned() { Reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& other) noexcept : handle_(other.Take()) {}
  Owned& operator=(Owned&& other) noexcept {
    Reset(other.Take());
    return *this;
  }

  Handle Get() const { return handle_; }
  explicit operator bool() const { return IsSet(handle_); }
  Handle Take() { return std::exchange(handle_, Handle{}); }
  void Reset(Handle handle = Handle{}) {
    if (IsSet(handle_)) Free(handle_);
    handle_ = handle;
  }

 private:
  static bool IsSet(Handle handle) {
    return handle != Handle{} && reinterpret_cast<HANDLE>(handle) != INVALID_HANDLE_VALUE;
  }
  Handle handle_{};
};

}  // namespace kelvaris
