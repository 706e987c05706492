#include "pad/PathText.h"

#include <gtest/gtest.h>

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

TEST(PathTextTest, MalformedInputBecomesReplacementCharacters) {
  struct Row {
    std::string utf8;
    std::u16string expected;
  };
  const Row rows[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"a\xC3", u"a\uFFFD"},        // cut short at the end
      {"\xC0\xAF", u"\uFFFD"},      // overlong
      {"\xED\xA0\x80", u"\uFFFD"},  // an encoded surrogate
      {"\xE2\x82x", u"\uFFFDx"},    // cut short before an ASCII byte
  };
  for (const Row& row : rows) EXPECT_EQ(FromUtf8(row.utf8), row.expected) << row.utf8;
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelvaris
