/*
 * Checks a stored BMP image's headers and copies its pixel rows without their pad bytes. Read32
 * and Read16 take little-endian fields at fixed header offsets. DecodeButtonPicture refuses
 * anything but an uncompressed, single-plane, 24-bit picture of at most MaxSide a side, and checks
 * that the pixel area fits in the data before copying.
 */
#include "window/ButtonPicture.h"

namespace kelvaris {
namespace {

constexpr std::size_t FileHeaderSize = 14;
constexpr std::size_t InfoHeaderSize = 40;
// Far beyond any button picture; keeps every size computation small.
constexpr std::int32_t MaxSide = 4096;

std::uint32_t Read32(std::span<const std::uint8_t> data, std::size_t offset) {
  // The last byte is widened before its shift, since a byte of 128 or more shifted by 24 as an int
  // would overflow.
  return data[offset] | data[offset + 1] << 8 | data[offset + 2] << 16 | std::uint32_t{data[offset + 3]} << 24;
}

std::uint16_t Read16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
}

}  // namespace

std::optional<DecodedPicture> DecodeButtonPicture(std::span<const std::uint8_t> data) {
  if (data.size() < FileHeaderSize + InfoHeaderSize || data[0] != 'B' || data[1] != 'M') return std::nullopt;
  const std::uint32_t pixelOffset = Read32(data, 10);
  const std::uint32_t infoSize = Read32(data, 14);
  const auto width = static_cast<std::int32_t>(Read32(data, 18));
  const auto height = static_cast<std::int32_t>(Read32(data, 22));
  const std::uint16_t planes = Read16(data, 26);
  const std::uint16_t bitsPerPixel = Read16(data, 28);
  const std::uint32_t compression = Read32(data, 30);
  if (infoSize < InfoHeaderSize || planes != 1 || bitsPerPixel != 24 || compression != 0) return std::nullopt;
  if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) return std::nullopt;

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
  // Stored rows are padded to a multiple of four bytes: width 5 gives 15 bytes, stored as 16.
  const std::size_t storedRowBytes = (rowBytes + 3) & ~std::size_t{3};
  const std::size_t pixelBytes = storedRowBytes * static_cast<std::size_t>(height);
  // The offset is checked against the size before the subtraction, so that the subtraction cannot
  // wrap. The last row may lack its pad bytes, so width 5 and height 2 need 31 bytes.
  if (pixelOffset < FileHeaderSize + infoSize || pixelOffset > data.size() ||
      data.size() - pixelOffset < pixelBytes - (storedRowBytes - rowBytes)) {
    return std::nullopt;
  }

  DecodedPicture picture{width, height, {}};
  picture.rows.reserve(rowBytes * static_cast<std::size_t>(height));
  for (std::int32_t row = 0; row < height; ++row) {
    const auto begin = data.begin() + pixelOffset + static_cast<std::ptrdiff_t>(row * storedRowBytes);
    picture.rows.insert(picture.rows.end(), begin, begin + static_cast<std::ptrdiff_t>(rowBytes));
  }
  return picture;
}

}  // namespace kelvaris
