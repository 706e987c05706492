// The two image buttons that lead to the web site: their pictures and what a click does.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "window/win32/Win32Handles.h"

namespace kelvaris {

// A 24-bit DIB section of the stored BMP file image; empty when it cannot be decoded.
BitmapOwner LoadButtonPicture(std::span<const std::uint8_t> data);

// Paints `picture` over the finished face of the push button whenever the face
// changes. The button only borrows the picture.
void ShowPictureOnButton(HWND button, HBITMAP picture);

// Hands the address to the shell's handler for web addresses; never waits, never reports.
void OpenWebPage(std::u16string_view address);

}  // namespace kelvaris
