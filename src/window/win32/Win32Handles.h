// One non-copyable owner per kind of Win32 handle. Both nullptr and
// INVALID_HANDLE_VALUE count as empty.
#pragma once

#include <windows.h>

#include <utility>

namespace kelvaris {

template <typename Handle, auto Release>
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
    if (IsSet(handle_)) Release(handle_);
    handle_ = handle;
  }

 private:
  static bool IsSet(Handle handle) {
    return handle != Handle{} && reinterpret_cast<HANDLE>(handle) != INVALID_HANDLE_VALUE;
  }
  Handle handle_{};
};

inline void DeleteGdiObject(HGDIOBJ object) { DeleteObject(object); }
inline void CloseKernelHandle(HANDLE handle) { CloseHandle(handle); }
inline void DestroyShortcuts(HACCEL shortcuts) { DestroyAcceleratorTable(shortcuts); }
inline void DeleteDeviceContext(HDC dc) { DeleteDC(dc); }

using FontOwner = Owned<HFONT, DeleteGdiObject>;
using BitmapOwner = Owned<HBITMAP, DeleteGdiObject>;
using BrushOwner = Owned<HBRUSH, DeleteGdiObject>;
using HandleOwner = Owned<HANDLE, CloseKernelHandle>;
using ShortcutsOwner = Owned<HACCEL, DestroyShortcuts>;
using DeviceContextOwner = Owned<HDC, DeleteDeviceContext>;

// The device context of a window's client area, from GetDC to ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
  ~WindowDc() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace kelvaris
