#include "pad/PathText.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kelvaris {
namespace {

TEST(PathTextTest, RoundTripsUmlautsAndCharactersOutsideTheBmp) {
  const std::u16string text = u"D:\\Schlüssel\\Größe 🔑 Ω.kelkey";
  const std::string utf8 = ToUtf8(text);
  EXPECT_EQ(utf8,
            "D:\\Schl\xC3\xBC"
            "ssel\\Gr\xC3\xB6\xC3\x9F"
            "e \xF0\x9F\x94\x91 \xCE\xA9.kelkey");
  EXPECT_EQ(FromUtf8(utf8), text);
}

// A Latin-1 name from an old disk, or any other bytes, must reach the file
// system unchanged; only the display shows a replacement character.
TEST(PathTextTest, BytesThatAreNotUtf8RoundTripAsLoneSurrogates) {
  struct Row {
    std::string bytes;
    std::u16string expected;
  };
  const Row rows[] = {
      {"caf\xE9.txt", u"caf\xDCE9.txt"},                  // Latin-1
      {"a\xC3", u"a\xDCC3"},                              // cut short at the end
      {"\xC0\xAF", u"\xDCC0\xDCAF"},                      // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},            // an encoded surrogate
      {"\xE2\x82x", u"\xDCE2\xDC82x"},                    // cut short before an ASCII byte
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // beyond U+10FFFF
  };
  for (const Row& row : rows) {
    EXPECT_EQ(FromUtf8(row.bytes), row.expected) << row.bytes;
    EXPECT_EQ(ToUtf8(FromUtf8(row.bytes)), row.bytes) << row.bytes;
  }
  EXPECT_EQ(ToDisplayUtf8(FromUtf8("caf\xE9.txt")), "caf\xEF\xBF\xBD.txt");
}

TEST(PathTextTest, EveryByteStringRoundTrips) {
  std::uint32_t state = 12345;
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(static_cast<std::size_t>(round % 9), '\0');
    for (char& byte : bytes) {
      state = state * 1103515245u + 12345u;
      byte = static_cast<char>(state >> 24);
    }
    ASSERT_EQ(ToUtf8(FromUtf8(bytes)), bytes) << round;
  }
}

TEST(PathTextTest, SurrogatesThatStandForNoByteBecomeReplacementCharacters) {
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xDC41))), "\xEF\xBF\xBD");  // would be ASCII 'A'
}

}  // namespace
}  // namespace kelvaris
