/*
 * Turns a decoded button picture into an opaque Qt image, reversing its row order and each pixel's
 * byte order.
 */
#include "window/qt/ButtonPictureImage.h"

#include "window/ButtonPicture.h"

namespace kelvaris {

QImage ButtonPictureImage(std::span<const std::uint8_t> data) {
  const auto picture = DecodeButtonPicture(data);
  // A picture that cannot be decoded gives a null image, which ImageButton then leaves undrawn.
  if (!picture) return {};
  QImage image(picture->width, picture->height, QImage::Format_RGB32);
  const auto rowBytes = static_cast<std::size_t>(picture->width) * 3;
  for (int y = 0; y < picture->height; ++y) {
    // Stored bottom row first, blue-green-red.
    const std::uint8_t* row = picture->rows.data() + static_cast<std::size_t>(picture->height - 1 - y) * rowBytes;
    for (int x = 0; x < picture->width; ++x) {
      image.setPixel(x, y, qRgb(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]));
    }
  }
  return image;
}

}  // namespace kelvaris
