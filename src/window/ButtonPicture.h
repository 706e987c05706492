// The two button pictures stored in the program, and the decoding of a stored
// BMP file image that both window programs share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvaris {

// The stored BMP file images, QuestionMarkPicture first and GearPicture right after it.
std::span<const std::uint8_t> QuestionMarkPictureData();
std::span<const std::uint8_t> GearPictureData();

// A 24-bit picture with its rows in stored order (bottom row first), each row
// 3 * width bytes of blue, green, red, without the file's pad bytes.
struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rows;
};

// Accepts only an uncompressed 24-bit BMP with a positive height, and never
// reads past the data; anything else gives nothing.
std::optional<DecodedPicture> DecodeButtonPicture(std::span<const std::uint8_t> data);

}  // namespace kelvaris
