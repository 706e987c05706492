/*
 * Builds the German progress strings: a caption with the bare file name, byte counts in decimal
 * units with a decimal comma, a percentage that reads 100 only when done, and the full status line
 * with rate and remaining time. Every function depends only on its arguments. ProgressText
 * combines the others.
 */
#include "flows/ProgressText.h"

#include <cmath>
#include <string>

namespace kelvaris {
namespace {

std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One decimal below ten units, none above: "1,2 GB", "85 MB", "512 Bytes".
std::u16string Scaled(double value, std::u16string_view unit) {
  std::string number;
  // The cut is 9.95, not 10, because 9.96 would otherwise round to "10,0". For example, 1.234
  // gives 12 tenths, shown as "1,2".
  if (value < 9.95) {
    const long long tenths = std::llround(value * 10);
    number = std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
  } else {
    number = std::to_string(std::llround(value));
  }
  std::u16string text = Ascii(number);
  text += u' ';
  text += unit;
  return text;
}

// Capped: a slow first block of a huge file would otherwise promise years.
std::u16string DurationText(double seconds) {
  constexpr double LongestShown = 1000.0 * 3600 - 1;
  // The negated comparison also catches NaN. For example, 3725.2 s rounds up to 3726, shown as "1
  // h 2 min".
  if (!(seconds <= LongestShown)) return u"mehr als 999 h";
  const auto whole = static_cast<std::int64_t>(std::ceil(seconds));
  if (whole < 60) return Ascii(std::to_string(whole) + " s");
  if (whole < 3600) return Ascii(std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s");
  return Ascii(std::to_string(whole / 3600) + " h " + std::to_string(whole % 3600 / 60) + " min");
}

}  // namespace

std::u16string ProgressCaption(std::u16string_view direction, std::u16string_view path) {
  const std::size_t slash = path.find_last_of(u"\\/");
  std::u16string caption(direction);
  caption += u": ";
  caption += slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  return caption;
}

std::u16string ByteCountText(std::int64_t bytes) {
  if (bytes < 1000) return Ascii(std::to_string(bytes) + (bytes == 1 ? " Byte" : " Bytes"));
  const std::u16string_view units[] = {u"kB", u"MB", u"GB", u"TB", u"PB"};
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // Rounding to one decimal must not show "1000 kB".
  while (value >= 999.5 && unit + 1 < std::size(units)) {
    value /= 1000;
    ++unit;
  }
  return Scaled(value, units[unit]);
}

int ProgressPercent(std::int64_t done, std::int64_t total) {
  if (total <= 0) return 0;
  if (done >= total) return 100;
  const auto percent = static_cast<int>(static_cast<double>(done) / static_cast<double>(total) * 100);
  // Capped so that 100 appears only once done reaches total. For example, 999 of 1000 gives 99.9,
  // truncated to 99.
  return percent > 99 ? 99 : percent;
}

std::u16string ProgressText(std::int64_t done, std::int64_t total, double elapsedSeconds) {
  if (total <= 0) return {};
  if (done >= total) return std::u16string(SavingText);
  std::u16string text = Ascii(std::to_string(ProgressPercent(done, total)) + " %");
  text += u" – ";
  text += ByteCountText(done);
  text += u" von ";
  text += ByteCountText(total);
  if (done > 0 && elapsedSeconds > 0) {
    const double rate = static_cast<double>(done) / elapsedSeconds;
    text += u" – ";
    // The rate is truncated to whole bytes per second for display. The remaining time uses the
    // unrounded rate.
    text += ByteCountText(static_cast<std::int64_t>(rate));
    text += u"/s – noch ";
    text += DurationText(static_cast<double>(total - done) / rate);
  }
  return text;
}

}  // namespace kelvaris
