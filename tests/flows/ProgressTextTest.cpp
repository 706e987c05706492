/*
 * Tests the German progress texts built from byte counts and elapsed seconds. Sizes are given in
 * decimal units with a decimal comma. The progress line grows a rate and a remaining time once
 * time has passed, turns to a saving notice once all bytes are done, and stays empty before any
 * total is known. Remaining time is capped at 999 hours, the percent shows 100 only at the end,
 * and the caption keeps only the file's name.
 */
#include "flows/ProgressText.h"

#include <gtest/gtest.h>

#include <limits>

#include "pad/PathText.h"

namespace kelvaris {
namespace {

// 256 << 10 = 262144 bytes.
constexpr std::int64_t PadBlock = std::int64_t{256} << 10;

// 9'949'999 rounds to 9,9 MB while 9'950'000 reaches 10 and loses its decimal; 999'500 would round
// to 1000 kB and so reads 1,0 MB; 5 << 50 is about 5.63e15 bytes.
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
  // 1.221e9 bytes in 14.3 s is about 85.4 MB/s; the 2.079e9 left take about 24.3 s, shown as 25 s;
  // 9999 s left read as "2 h 46 min".
  EXPECT_EQ(ToUtf8(ProgressText(1'221'000'000, 3'300'000'000, 14.3)), "37 % – 1,2 GB von 3,3 GB – 85 MB/s – noch 25 s");
  EXPECT_EQ(ToUtf8(ProgressText(1'000'000, 100'000'000, 1)), "1 % – 1,0 MB von 100 MB – 1,0 MB/s – noch 1 min 39 s");
  EXPECT_EQ(ToUtf8(ProgressText(1'000'000, 10'000'000'000, 1)), "0 % – 1,0 MB von 10 GB – 1,0 MB/s – noch 2 h 46 min");
}

TEST(ProgressTextTest, NothingBeforeTheFirstReportAndSavingOnceAllIsWritten) {
  // A total of zero gives no text; done equal to total gives the saving notice whatever the time.
  EXPECT_EQ(ToUtf8(ProgressText(0, 0, 3)), "");
  EXPECT_EQ(ToUtf8(ProgressText(5, 5, 1)), "Daten werden gespeichert ...");
  EXPECT_EQ(ToUtf8(ProgressText(std::int64_t{1} << 40, std::int64_t{1} << 40, 900)), "Daten werden gespeichert ...");
}

// Computed in 64 bits (a Windows long has 32) and capped rather than promising years.
TEST(ProgressTextTest, RemainingTimeIsCapped) {
  // At 1 MB/s, 3'599'999 s are left in the third row, 999 h 59 min 59 s, still shown; 2 MB more
  // leave 3'600'001 s, past 1000 h, and are capped.
  constexpr std::int64_t tebibyte = std::int64_t{1} << 40;
  const struct {
    std::int64_t done;
    std::int64_t total;
    double seconds;
    const char* tail;
  } rows[] = {
      {PadBlock, tebibyte, 3, "noch mehr als 999 h"},
      {1, tebibyte, 1e6, "noch mehr als 999 h"},
      {1'000'000, 3'600'000'000'000, 1, "noch 999 h 59 min"},
      {1'000'000, 3'600'002'000'000, 1, "noch mehr als 999 h"},
      {1, std::numeric_limits<std::int64_t>::max(), 1e-9, "noch mehr als 999 h"},
  };
  for (const auto& row : rows) {
    const std::string text = ToUtf8(ProgressText(row.done, row.total, row.seconds));
    EXPECT_TRUE(text.ends_with(row.tail)) << text;
  }
}

// 999'999 of 1'000'000 is 99.9999 % yet shows 99; 0 of 0 gives 0.
TEST(ProgressTextTest, PercentReachesOneHundredOnlyWhenDone) {
  EXPECT_EQ(ProgressPercent(999'999, 1'000'000), 99);
  EXPECT_EQ(ProgressPercent(1'000'000, 1'000'000), 100);
  EXPECT_EQ(ProgressPercent(0, 0), 0);
}

// The folder is cut at a backslash or a slash; a bare name stays as it is.
TEST(ProgressTextTest, CaptionNamesTheDirectionAndTheFileWithoutItsFolder) {
  EXPECT_EQ(ProgressCaption(u"verschlüsseln", u"D:\\x\\a.pdf"), u"verschlüsseln: a.pdf");
  EXPECT_EQ(ProgressCaption(u"entschlüsseln", u"/home/u/a.pdf.kelvaris"), u"entschlüsseln: a.pdf.kelvaris");
  EXPECT_EQ(ProgressCaption(u"verschlüsseln", u"a"), u"verschlüsseln: a");
}

}  // namespace
}  // namespace kelvaris
