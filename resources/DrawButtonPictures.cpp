// Draws the two 25 x 25 button pictures (question mark, gear) as 24-bit BMP
// files: white shapes on slate, edges anti-aliased by 16 x 16 supersampling.
// Usage: draw_button_pictures OUTPUT_FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PictureShapes.h"

namespace {

using pictures::Shape;
using pictures::Slate;
using pictures::White;

// One shape unit of PictureShapes.h spans one pixel.
constexpr int Size = 25;
constexpr int Samples = 16;

std::vector<std::uint8_t> DrawBmp(const Shape& isWhite) {
  constexpr int RowBytes = 76;  // 75 bytes of pixels and one pad byte
  // A 14-byte file header and a 40-byte information header come first, then 25 rows of 76 bytes:
  // 1,954 bytes in all, the value stored at offset 2.
  std::vector<std::uint8_t> file(54 + RowBytes * Size, 0);
  const auto put32 = [&](int offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, Size);
  // A positive height stores the rows bottom up, which is why the row index below is flipped.
  put32(22, Size);
  file[26] = 1;   // planes
  file[28] = 24;  // bits per pixel
  put32(34, RowBytes * Size);
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < Samples; ++sy) {
        for (int sx = 0; sx < Samples; ++sx) {
          // Sample points lie at the centres of a 16 x 16 grid within the pixel: for pixel x 0
          // they run from 0.03125 to 0.96875, and each white point adds one.
          covered += isWhite(x + (sx + 0.5) / Samples, y + (sy + 0.5) / Samples);
        }
      }
      const double coverage = static_cast<double>(covered) / (Samples * Samples);
      // Bottom row first; blue, green, red.
      std::uint8_t* pixel = &file[54 + (Size - 1 - y) * RowBytes + 3 * x];
      for (int channel = 0; channel < 3; ++channel) {
        // A straight blend by coverage: for a half-covered pixel, red is 77 + 0.5 × (253 − 77) =
        // 165.
        const double value = Slate[channel] + coverage * (White[channel] - Slate[channel]);
        pixel[2 - channel] = static_cast<std::uint8_t>(std::lround(value));
      }
    }
  }
  return file;
}

bool Save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  // The close is checked as well, because buffered bytes may fail to reach the file only at that
  // point.
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The && stops at the first failed save, so after a failure the gear picture is neither drawn
  // nor written.
  const bool saved = Save(folder + "/QuestionMarkPicture.bmp", DrawBmp(pictures::InQuestionMarkPicture)) &&
                     Save(folder + "/GearPicture.bmp", DrawBmp(pictures::InGearPicture));
  return saved ? 0 : 1;
}
