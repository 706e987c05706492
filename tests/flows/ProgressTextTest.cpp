#include "flows/ProgressText.h"

#include <gtest/gtest.h>

#include "pad/PathText.h"

namespace kelvaris {
namespace {

TEST(ProgressTextTest, ByteCountsInDecimalUnitsWithADecimalComma) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } rows[] = {
      {0, "0 Bytes"},
      {1, "1 Byte"},
      {999, "999 Bytes"},
      {1000, "1,0 kB"},
      {1'234'567, "1,2 MB"},
      {9'949'999, "9,9 MB"},
      {9'950'000, "10 MB"},
      {999'499, "999 kB"},
      {999'500, "1,0 MB"},
      {3'300'000'000, "3,3 GB"},
      {std::int64_t{5} << 50, "5,6 PB"},
  };
  for (const auto& row : rows) EXPECT_EQ(ToUtf8(ByteCountText(row.bytes)), row.text) << row.bytes;
}

TEST(ProgressTextTest, LineWithRateAndRemainingTimeOnceMeasurable) {
  EXPECT_EQ(ToUtf8(ProgressText(0, 3'300'000'000, 0)), "0 % – 0 Bytes von 3,3 GB");
  EXPECT_EQ(ToUtf8(ProgressText(1'221'000'000, 3'300'000'000, 14.3)), "37 % – 1,2 GB von 3,3 GB – 85 MB/s – noch 25 s");
  EXPECT_EQ(ToUtf8(ProgressText(1'000'000, 100'000'000, 1)), "1 % – 1,0 MB von 100 MB – 1,0 MB/s – noch 1 min 39 s");
  EXPECT_EQ(ToUtf8(ProgressText(1'000'000, 10'000'000'000, 1)), "0 % – 1,0 MB von 10 GB – 1,0 MB/s – noch 2 h 46 min");
  EXPECT_EQ(ToUtf8(ProgressText(5, 5, 1)), "100 % – 5 Bytes von 5 Bytes – 5 Bytes/s – noch 0 s");
}

TEST(ProgressTextTest, PercentReachesOneHundredOnlyWhenDone) {
  EXPECT_EQ(ProgressPercent(999'999, 1'000'000), 99);
  EXPECT_EQ(ProgressPercent(1'000'000, 1'000'000), 100);
  EXPECT_EQ(ProgressPercent(0, 0), 100);
}

TEST(ProgressTextTest, CaptionNamesTheDirectionAndTheFileWithoutItsFolder) {
  EXPECT_EQ(ProgressCaption(u"verschlüsseln", u"D:\\x\\a.pdf"), u"verschlüsseln: a.pdf");
  EXPECT_EQ(ProgressCaption(u"entschlüsseln", u"/home/u/a.pdf.kelvaris"), u"entschlüsseln: a.pdf.kelvaris");
  EXPECT_EQ(ProgressCaption(u"verschlüsseln", u"a"), u"verschlüsseln: a");
}

}  // namespace
}  // namespace kelvaris
