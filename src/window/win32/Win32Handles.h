// One non-copyable owner per kind of Win32 handle (pad/win32/Owned.h).
#pragma once

#include <windows.h>

#include "pad/win32/Owned.h"

namespace kelvaris {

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
