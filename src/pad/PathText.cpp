/*
 * Converts path text between the core's UTF-16 and UTF-8 so that any byte string survives the
 * round trip. FromUtf8 decodes well-formed UTF-8 and turns each byte that does not start a valid
 * sequence into U+DC00 plus that byte. Encode, behind ToUtf8, turns those escapes back into the
 * same bytes, while ToDisplayUtf8 shows them as U+FFFD, like any other unpaired surrogate.
 */
#include "pad/PathText.h"

#include <cstdint>

namespace kelvaris {
namespace {

constexpr char32_t Replacement = 0xFFFD;

// Writes one to four bytes depending on the range: U+00E9, for one, gives 0xC0|3 = 0xC3 and then
// 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Above the BMP this becomes a pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and
// 0xDE00.
void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Only bytes 0x80..0xFF are ever escaped: ASCII always decodes.
constexpr char32_t EscapedByteFirst = 0xDC80;
constexpr char32_t EscapedByteLast = 0xDCFF;

std::string Encode(std::u16string_view text, bool keepEscapedBytes) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A valid pair is joined before the escape test, so a low surrogate in the escape range that
    // follows a high one stays part of its character.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (keepEscapedBytes && c >= EscapedByteFirst && c <= EscapedByteLast) {
      // U+DCE9, for one, becomes the raw byte 0xE9.
      out += static_cast<char>(c - 0xDC00);
      continue;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = Replacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) { return Encode(text, true); }

std::string ToDisplayUtf8(std::u16string_view text) { return Encode(text, false); }

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    int extra = 0;
    char32_t c = 0;
    char32_t least = 0;
    // least is the smallest code point a sequence of that length may carry, so overlong forms such
    // as C0 80 fail the check below.
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
      // A continuation byte or 0xF8..0xFF cannot lead a sequence.
      out += static_cast<char16_t>(0xDC00 + lead);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool valid = true;
    for (; taken <= static_cast<std::size_t>(extra); ++taken) {
      if (i + taken >= text.size() || (static_cast<std::uint8_t>(text[i + taken]) & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (static_cast<std::uint8_t>(text[i + taken]) & 0x3F);
    }
    // Encoded surrogates are refused too, so a decoded character can never pass for an escaped
    // byte.
    if (!valid || c < least || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) {
      // Escape the lead byte alone; what follows it is decoded afresh.
      out += static_cast<char16_t>(0xDC00 + lead);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += taken;
  }
  return out;
}

}  // namespace kelvaris
