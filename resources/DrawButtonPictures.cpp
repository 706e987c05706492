// Draws the two 25 x 25 button pictures (question mark, gear) as 24-bit BMP
// files: white shapes on slate, edges anti-aliased by 16 x 16 supersampling.
// Usage: draw_button_pictures OUTPUT_FOLDER
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int Size = 25;
constexpr int Samples = 16;
constexpr double Pi = 3.14159265358979323846;
constexpr double Slate[3] = {77, 80, 87};
constexpr double White[3] = {253, 253, 252};
constexpr double Centre = 12.5;  // the middle of pixel (12, 12)

// A shape says whether a point (x right, y down, in pixel units) is white.
using Shape = std::function<bool(double, double)>;

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

bool InDisc(double x, double y, double radius) { return std::hypot(x - Centre, y - Centre) <= radius; }

// The question mark's stroke: an arc over the top, down the right, then the stem.
std::vector<std::pair<double, double>> QuestionMarkLine() {
  std::vector<std::pair<double, double>> points;
  for (double degrees = 160; degrees >= -60; degrees -= 5) {
    const double a = degrees * Pi / 180;
    points.emplace_back(12.5 + 3.0 * std::cos(a), 9.5 - 3.0 * std::sin(a));
  }
  points.emplace_back(12.5, 12.9);
  points.emplace_back(12.5, 13.5);
  return points;
}

bool InQuestionMarkPicture(double x, double y) {
  static const auto line = QuestionMarkLine();
  if (!InDisc(x, y, 11.5)) return false;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    if (DistanceToSegment(x, y, line[i].first, line[i].second, line[i + 1].first, line[i + 1].second) <= 1.5) {
      return false;
    }
  }
  const bool inDot = x >= 11 && x <= 14 && y >= 16 && y <= 20 &&
                     std::hypot(std::max({11.6 - x, x - 13.4, 0.0}), std::max({16.6 - y, y - 19.4, 0.0})) <= 0.6;
  return !inDot;
}

bool InGearPicture(double x, double y) {
  if (InDisc(x, y, 3.5)) return false;
  if (InDisc(x, y, 9.0)) return true;
  // Eight teeth, 4.5 wide, from inside the body out to 11.5 from the centre.
  for (int tooth = 0; tooth < 8; ++tooth) {
    const double a = tooth * Pi / 4;
    const double along = (x - Centre) * std::cos(a) + (y - Centre) * std::sin(a);
    const double across = -(x - Centre) * std::sin(a) + (y - Centre) * std::cos(a);
    if (along >= 8 && along <= 11.5 && std::abs(across) <= 2.25) return true;
  }
  return false;
}

std::vector<std::uint8_t> DrawBmp(const Shape& isWhite) {
  constexpr int RowBytes = 76;  // 75 bytes of pixels and one pad byte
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
  put32(22, Size);
  file[26] = 1;   // planes
  file[28] = 24;  // bits per pixel
  put32(34, RowBytes * Size);
  for (int y = 0; y < Size; ++y) {
    for (int x = 0; x < Size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < Samples; ++sy) {
        for (int sx = 0; sx < Samples; ++sx) {
          covered += isWhite(x + (sx + 0.5) / Samples, y + (sy + 0.5) / Samples);
        }
      }
      const double coverage = static_cast<double>(covered) / (Samples * Samples);
      // Bottom row first; blue, green, red.
      std::uint8_t* pixel = &file[54 + (Size - 1 - y) * RowBytes + 3 * x];
      for (int channel = 0; channel < 3; ++channel) {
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
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const bool saved = Save(folder + "/QuestionMarkPicture.bmp", DrawBmp(InQuestionMarkPicture)) &&
                     Save(folder + "/GearPicture.bmp", DrawBmp(InGearPicture));
  return saved ? 0 : 1;
}
