// A stored button picture as a Qt image.
#pragma once

#include <QImage>
#include <cstdint>
#include <span>

namespace kelvaris {

// The stored BMP as an opaque image, top row first; a null image when it cannot be decoded.
QImage ButtonPictureImage(std::span<const std::uint8_t> data);

}  // namespace kelvaris
