/*
 * Draws a stored picture on top of an ordinary push button and opens web addresses.
 * LoadButtonPicture turns the decoded image into a 24-bit DIB section. ShowPictureOnButton
 * subclasses the button and stores that bitmap as the subclass's reference data. PictureButtonProc
 * then lets the button paint its own face first, after which PaintPicture covers the inside with
 * the button-face colour, the centred picture (a grey copy while the button is disabled) and a
 * focus rectangle. The bitmap must outlive the button, which holds only its handle.
 */
#include "window/win32/LinkButtons.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>
#include <string>

#include "window/ButtonPicture.h"

namespace kelvaris {
namespace {

// Identifies this subclass on the button, so a second ShowPictureOnButton on the same button
// replaces the picture instead of adding another subclass.
constexpr UINT_PTR PictureSubclassId = 1;
// The picture's clip leaves the outer 2 pixels (the button's edge) to the button; the focus
// rectangle sits 3 pixels in, just inside that clip.
constexpr int PictureMargin = 2;
constexpr int FocusMargin = 3;

// A set UISF_HIDEFOCUS bit means cues are hidden, so the focus rectangle is drawn only while the
// bit is clear.
bool FocusCuesShown(HWND button) { return (SendMessageW(button, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) == 0; }

// The picture with red, green and blue of each pixel replaced by their mean.
BitmapOwner GreyCopy(HBITMAP picture) {
  // Only 24-bit DIB sections are copied. Anything else, or a failed copy, gives an empty owner,
  // and PaintPicture then draws the original. Both bitmaps are walked with the source's
  // bmWidthBytes, which fits the copy because it is made from the same header. A pixel of 10, 20
  // and 30 becomes 20, 20, 20.
  DIBSECTION section{};
  if (GetObjectW(picture, sizeof section, &section) != sizeof section || section.dsBm.bmBitsPixel != 24) return {};
  BITMAPINFO info{};
  info.bmiHeader = section.dsBmih;
  void* bits = nullptr;
  BitmapOwner grey(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!grey || !bits) return {};
  const auto* from = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
  auto* to = static_cast<std::uint8_t*>(bits);
  for (int row = 0; row < section.dsBm.bmHeight; ++row) {
    for (int x = 0; x < section.dsBm.bmWidth; ++x) {
      const std::size_t at = static_cast<std::size_t>(row) * section.dsBm.bmWidthBytes + 3 * x;
      const auto mean = static_cast<std::uint8_t>((from[at] + from[at + 1] + from[at + 2]) / 3);
      to[at] = to[at + 1] = to[at + 2] = mean;
    }
  }
  return grey;
}

void PaintPicture(HWND button, HBITMAP picture) {
  BITMAP size{};
  if (!GetObjectW(picture, sizeof size, &size)) return;
  RECT r{};
  GetClientRect(button, &r);
  // While pushed, the picture moves one pixel right and down along with the face.
  const int pushed = (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) ? 1 : 0;

  WindowDc dc(button);
  if (!dc.Get()) return;
  // Restoring this state at the end also drops the clip set below.
  const int saved = SaveDC(dc.Get());
  RECT inner = r;
  InflateRect(&inner, -PictureMargin, -PictureMargin);
  IntersectClipRect(dc.Get(), inner.left, inner.top, inner.right, inner.bottom);
  // A plain face inside the edge, so that only our own focus rectangle shows.
  FillRect(dc.Get(), &inner, GetSysColorBrush(COLOR_BTNFACE));
  // Centred in the whole client area: a 32-pixel picture on a 40-pixel button starts at 4, or at 5
  // while pushed.
  const int left = (r.right - r.left - size.bmWidth) / 2 + pushed;
  const int top = (r.bottom - r.top - size.bmHeight) / 2 + pushed;
  const BitmapOwner grey = IsWindowEnabled(button) ? BitmapOwner() : GreyCopy(picture);
  const HBITMAP shown = grey ? grey.Get() : picture;
  DrawStateW(dc.Get(), nullptr, nullptr, reinterpret_cast<LPARAM>(shown), 0, left, top, size.bmWidth, size.bmHeight,
             DST_BITMAP | DSS_NORMAL);
  if (GetFocus() == button && FocusCuesShown(button)) {
    RECT focus = r;
    InflateRect(&focus, -FocusMargin, -FocusMargin);
    DrawFocusRect(dc.Get(), &focus);
  }
  RestoreDC(dc.Get(), saved);
}

// Every message after which the button may have drawn a new face.
bool ChangesFace(UINT message) {
  // For each listed message, the picture is drawn again over whatever DefSubclassProc just
  // painted; other messages leave the face untouched.
  switch (message) {
    case WM_PAINT:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ENABLE:
    case WM_UPDATEUISTATE:
    case WM_SYSCOLORCHANGE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
      return true;
    default:
      return false;
  }
}

LRESULT CALLBACK PictureButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                   DWORD_PTR picture) {
  // The subclass is removed at WM_NCDESTROY so its entry does not outlive the window; the message
  // still goes on to the default procedure below.
  if (message == WM_NCDESTROY) RemoveWindowSubclass(button, PictureButtonProc, PictureSubclassId);
  // The button paints first and the picture goes over the face it left; the button's own result is
  // returned unchanged.
  const LRESULT result = DefSubclassProc(button, message, wParam, lParam);
  if (ChangesFace(message)) PaintPicture(button, reinterpret_cast<HBITMAP>(picture));
  return result;
}

}  // namespace

BitmapOwner LoadButtonPicture(std::span<const std::uint8_t> data) {
  const auto decoded = DecodeButtonPicture(data);
  // An undecodable image gives an empty owner, as does a failed DIB section below.
  if (!decoded) return {};

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = decoded->width;
  info.bmiHeader.biHeight = decoded->height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  BitmapOwner bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!bitmap || !bits) return {};

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(decoded->width);
  // DIB rows are padded to a multiple of 4 bytes, while the decoded rows are packed: a width of 5
  // gives 15 bytes per row and a stride of 16.
  const std::size_t stride = (rowBytes + 3) & ~std::size_t{3};
  for (int row = 0; row < decoded->height; ++row) {
    std::memcpy(static_cast<std::uint8_t*>(bits) + row * stride, decoded->rows.data() + row * rowBytes, rowBytes);
  }
  return bitmap;
}

void ShowPictureOnButton(HWND button, HBITMAP picture) {
  if (!button || !picture) return;
  // Nothing here copies or deletes the picture, so the caller keeps it alive as long as the button
  // exists.
  SetWindowSubclass(button, PictureButtonProc, PictureSubclassId, reinterpret_cast<DWORD_PTR>(picture));
  // Repaints at once, so the picture appears without waiting for the next face change.
  InvalidateRect(button, nullptr, TRUE);
}

void OpenWebPage(std::u16string_view address) {
  const std::wstring file(address.begin(), address.end());
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof request;
  // No error box from the shell, the call finishes before returning, and any process handle it
  // gives is closed below; a failed call is ignored.
  request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
  request.lpFile = file.c_str();
  request.nShow = SW_SHOWNORMAL;
  ShellExecuteExW(&request);
  // The browser is not watched: its handle goes at once.
  HandleOwner process(request.hProcess);
}

}  // namespace kelvaris
