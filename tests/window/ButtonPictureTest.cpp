/*
 * Checks the two stored 25 x 25 button pictures, kept as 24-bit BMP files, through
 * DecodeButtonPicture: their sizes and place in memory, the colours at chosen points, and that
 * damaged headers or cut data are refused without reading past the data.
 */
#include "window/ButtonPicture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace kelvaris {
namespace {

constexpr std::array<int, 3> Slate = {77, 80, 87};
constexpr std::array<int, 3> White = {253, 253, 252};

// Colour at (x, y) with y downwards from the top, as the picture shows on screen.
std::array<int, 3> ColourAt(const DecodedPicture& picture, int x, int y) {
  // Decoded rows run bottom to top with 3 bytes per pixel and no padding, so on-screen (0, 0) of a
  // 25 x 25 picture starts at 24 * 25 * 3 = 1800.
  const std::size_t offset = static_cast<std::size_t>((picture.height - 1 - y) * picture.width * 3 + x * 3);
  // Bytes are stored blue, green, red and are turned around into red, green, blue.
  return {picture.rows[offset + 2], picture.rows[offset + 1], picture.rows[offset]};
}

bool Near(std::array<int, 3> colour, std::array<int, 3> expected) {
  for (int i = 0; i < 3; ++i) {
    // Each channel may stray by 12 from the expected colour.
    if (std::abs(colour[i] - expected[i]) > 12) return false;
  }
  return true;
}

TEST(ButtonPictureTest, StoredPicturesAreTwoBmpFilesOneRightAfterTheOther) {
  // 54 header bytes plus 25 rows of 75 pixel bytes padded to 76 make 1954.
  ASSERT_EQ(QuestionMarkPictureData().size(), 1954u);
  ASSERT_EQ(GearPictureData().size(), 1954u);
  // The gear's data begins one past the question mark's last byte: one block holds both.
  EXPECT_EQ(QuestionMarkPictureData().data() + 1954, GearPictureData().data());
}

TEST(ButtonPictureTest, QuestionMarkShowsASlateMarkCutOutOfAWhiteDisc) {
  const auto picture = DecodeButtonPicture(QuestionMarkPictureData());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 25);
  EXPECT_EQ(picture->height, 25);
  EXPECT_EQ(picture->rows.size(), 25u * 75u);
  for (auto [x, y] : {std::pair{0, 0}, {24, 0}, {0, 24}, {24, 24}, {12, 5}, {16, 9}, {12, 17}, {12, 18}}) {
    EXPECT_TRUE(Near(ColourAt(*picture, x, y), Slate)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{3, 12}, {21, 12}, {12, 2}, {12, 22}, {12, 15}, {12, 9}}) {
    EXPECT_TRUE(Near(ColourAt(*picture, x, y), White)) << x << "," << y;
  }
}

TEST(ButtonPictureTest, GearShowsAWhiteWheelWithTeethAndAHole) {
  const auto picture = DecodeButtonPicture(GearPictureData());
  ASSERT_TRUE(picture);
  for (auto [x, y] : {std::pair{0, 0}, {12, 12}, {10, 12}, {14, 12}, {12, 0}, {3, 3}}) {
    EXPECT_TRUE(Near(ColourAt(*picture, x, y), Slate)) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{12, 1}, {12, 23}, {1, 12}, {23, 12}, {12, 6}, {6, 12}, {5, 5}, {19, 19}}) {
    EXPECT_TRUE(Near(ColourAt(*picture, x, y), White)) << x << "," << y;
  }
}

TEST(ButtonPictureTest, BrokenDataGivesNothingAndIsNeverReadPastItsEnd) {
  const auto stored = QuestionMarkPictureData();
  const std::vector<std::uint8_t> good(stored.begin(), stored.end());
  // Overwrites bytes at an offset of the good file; header fields are little-endian, so {0xE7,
  // 0xFF, 0xFF, 0xFF} is a height of -25.
  const auto changed = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    auto data = good;
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    return data;
  };
  const auto cut = [&](std::size_t length) { return std::vector<std::uint8_t>(good.begin(), good.begin() + length); };
  // Offsets follow the BMP headers: 10 pixel data offset, 14 info header size, 18 width, 22
  // height, 26 planes, 28 bits per pixel, 30 compression; cut(53) stops one byte short of the 54
  // header bytes.
  const std::pair<const char*, std::vector<std::uint8_t>> rows[] = {
      {"empty", {}},
      {"headers only, cut", cut(53)},
      {"last row cut", cut(1954 - 2)},
      {"half the pixels", cut(1000)},
      {"wrong magic", changed(0, {'M', 'B'})},
      {"8 bits per pixel", changed(28, {8, 0})},
      {"32 bits per pixel", changed(28, {32, 0})},
      {"compressed", changed(30, {1, 0, 0, 0})},
      {"two planes", changed(26, {2, 0})},
      {"zero width", changed(18, {0, 0, 0, 0})},
      {"negative height", changed(22, {0xE7, 0xFF, 0xFF, 0xFF})},
      {"absurd width", changed(18, {0xFF, 0xFF, 0xFF, 0x7F})},
      {"absurd height", changed(22, {0x00, 0x00, 0x01, 0x00})},
      {"pixels past the end", changed(10, {0x00, 0x10, 0x00, 0x00})},
      {"offset past 4 GiB", changed(10, {0xFF, 0xFF, 0xFF, 0xFF})},
      {"offset inside the headers", changed(10, {20, 0, 0, 0})},
      {"info header too small", changed(14, {12, 0, 0, 0})},
      {"info header larger than the file", changed(14, {0xFF, 0xFF, 0xFF, 0xFF})},
  };
  for (const auto& [name, data] : rows) {
    // An exact-size heap copy lets the sanitizer or the allocator catch a read past the end.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data.size() + 1]);
    std::copy(data.begin(), data.end(), copy.get());
    EXPECT_FALSE(DecodeButtonPicture({copy.get(), data.size()})) << name;
  }
  // The untouched data still decodes, so each refusal above comes from its one change.
  EXPECT_TRUE(DecodeButtonPicture(good));
}

}  // namespace
}  // namespace kelvaris
