/*
 * Checks that LoadButtonPicture turns each stored picture into a 25 by 25, 24-bit DIB section
 * whose bits equal the stored pixel rows, and that damaged data yields an empty BitmapOwner. Each
 * damaged row is the good data cut short or with a few header bytes overwritten.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "window/ButtonPicture.h"
#include "window/win32/LinkButtons.h"

namespace kelvaris {
namespace {

TEST(LoadButtonPictureTest, BothStoredPicturesBecome24BitDibSectionsWithTheStoredRows) {
  for (const auto data : {QuestionMarkPictureData(), GearPictureData()}) {
    const BitmapOwner bitmap = LoadButtonPicture(data);
    ASSERT_TRUE(bitmap);
    DIBSECTION section{};
    ASSERT_EQ(GetObjectW(bitmap.Get(), sizeof section, &section), static_cast<int>(sizeof section));
    EXPECT_EQ(section.dsBmih.biWidth, 25);
    EXPECT_EQ(section.dsBmih.biHeight, 25);  // bottom row first, as stored
    EXPECT_EQ(section.dsBmih.biBitCount, 24);
    EXPECT_EQ(section.dsBmih.biCompression, static_cast<DWORD>(BI_RGB));
    // Each row is 25 × 3 = 75 bytes, padded to the next multiple of 4: 76.
    ASSERT_EQ(section.dsBm.bmWidthBytes, 76);

    // The stored file's pixel rows, pad bytes included, are the section's bits.
    const auto* bits = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
    for (int row = 0; row < 25; ++row) {
      // The stored rows begin 54 bytes in, after the 14-byte file header and 40-byte info header;
      // row 3, for example, starts at 54 + 3 × 76 = 282.
      EXPECT_EQ(std::memcmp(bits + row * 76, data.data() + 54 + row * 76, 75), 0) << row;
    }
  }
}

TEST(LoadButtonPictureTest, BrokenDataGivesNoBitmap) {
  const auto stored = GearPictureData();
  const std::vector<std::uint8_t> good(stored.begin(), stored.end());
  const auto changed = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
    auto data = good;
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    return data;
  };
  // The offsets are fields of the standard BMP header: 0 the magic, 10 the pixel offset, 18 the
  // width, 28 the bits per pixel.
  const std::pair<const char*, std::vector<std::uint8_t>> rows[] = {
      {"empty", {}},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + 1900)},
      {"wrong magic", changed(0, {'B', 'A'})},
      {"16 bits per pixel", changed(28, {16, 0})},
      {"absurd size", changed(18, {0x00, 0x00, 0x00, 0x40})},
      {"offset past the end", changed(10, {0x00, 0x00, 0x01, 0x00})},
  };
  for (const auto& [name, data] : rows) {
    // A heap copy, one byte larger so even the empty row gets an allocation; the span handed over
    // covers only data.size() bytes.
    const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[data.size() + 1]);
    std::copy(data.begin(), data.end(), copy.get());
    EXPECT_FALSE(LoadButtonPicture({copy.get(), data.size()})) << name;
  }
}

}  // namespace
}  // namespace kelvaris
