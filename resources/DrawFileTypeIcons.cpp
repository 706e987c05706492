// Draws the icons of the three file types: the encrypted file (the gear of the keys
// button, also the icon of Kelvaris.exe), the key and the seal. White shapes on a slate
// tile with rounded corners, drawn like the button pictures, at 16, 32, 48 and 256 pixels.
// Each becomes an .ico for Kelvaris.exe's resources (the small sizes as 32-bit bitmaps,
// 256 as PNG); the key and the seal also become PNG files for the Linux icon theme.
// Everything, the PNGs' compression included, is this program's own, so the same source
// gives the same bytes on any machine.
// Usage: draw_file_type_icons OUTPUT_FOLDER
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PictureShapes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every file type is drawn at each of these sizes, and its icon lists the images in this order.
constexpr int Sizes[] = {16, 32, 48, 256};
// The radius is in shape units, where the tile spans 25: at 256 pixels the corners round over
// about 41 pixels.
constexpr double CornerRadius = 4.0;

// A size x size image; pixel (x, y) is at index y × size + x.
struct Picture {
  int size;
  std::vector<std::array<std::uint8_t, 4>> pixels;  // red, green, blue, alpha; rows from the top
};

// A rounded square covering the whole 25 x 25 area: a point's distance beyond an inner square of
// half side 8.5 must not exceed the radius. The corner point (0, 0) lies 5.66 away and is outside;
// the edge middle (0, 12.5) lies exactly 4 away and is inside.
bool InTile(double x, double y) {
  const double dx = std::max(std::abs(x - pictures::Centre) - (pictures::Centre - CornerRadius), 0.0);
  const double dy = std::max(std::abs(y - pictures::Centre) - (pictures::Centre - CornerRadius), 0.0);
  return std::hypot(dx, dy) <= CornerRadius;
}

Picture Draw(const pictures::Shape& isWhite, int size) {
  // Enough samples for smooth edges at the small sizes, and no more at the large one.
  const int samples = size <= 48 ? 16 : 4;
  // Shape units per pixel: 25 / 16 = 1.5625 at 16 pixels and about 0.098 at 256, so every size
  // covers the same picture.
  const double unit = 2 * pictures::Centre / size;
  Picture picture{size, {}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int inTile = 0, white = 0;
      for (int sy = 0; sy < samples; ++sy) {
        for (int sx = 0; sx < samples; ++sx) {
          const double px = (x + (sx + 0.5) / samples) * unit, py = (y + (sy + 0.5) / samples) * unit;
          // Samples outside the tile count towards neither total, so the colour mixes white and
          // slate among the tile's samples alone, and the alpha carries the rounded edge.
          if (!InTile(px, py)) continue;
          ++inTile;
          white += isWhite(px, py);
        }
      }
      // A pixel with no sample inside the tile stays fully transparent black.
      std::array<std::uint8_t, 4> pixel = {0, 0, 0, 0};
      if (inTile > 0) {
        for (int channel = 0; channel < 3; ++channel) {
          // With 16 x 16 samples, 200 of them in the tile and 50 of those white, red is (50 × 253
          // + 150 × 77) / 200 = 121 and alpha is 255 × 200 / 256 ≈ 199.
          const double value =
              (white * pictures::White[channel] + (inTile - white) * pictures::Slate[channel]) / inTile;
          pixel[channel] = static_cast<std::uint8_t>(std::lround(value));
        }
        pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * inTile / (samples * samples)));
      }
      picture.pixels.push_back(pixel);
    }
  }
  return picture;
}

// Writes little-endian, as BMP and ICO fields are; Put32BigEndian serves PNG's big-endian fields.
void Put16(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put32BigEndian(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Deflate (RFC 1951) with the fixed Huffman codes and greedy matches found through hash chains.
class Deflater {
 public:
  // The whole input goes into one final block with the fixed codes: a 1 bit for the last block,
  // then block type 1 in two bits.
  Bytes Compress(const Bytes& data) {
    WriteBits(1, 1);  // the last block
    WriteBits(1, 2);  // fixed codes
    constexpr std::size_t Window = 32768, MaxChain = 256, MinMatch = 3, MaxMatch = 258;
    // head maps a 15-bit hash of three bytes to the newest position with that hash, and previous
    // links each position to the one before it with the same hash, so a chain runs from newer to
    // older positions.
    std::vector<long> head(1 << 15, -1), previous(data.size(), -1);
    const auto hash = [&](std::size_t at) {
      return ((data[at] << 10) ^ (data[at + 1] << 5) ^ data[at + 2]) & ((1 << 15) - 1);
    };
    std::size_t at = 0;
    const auto remember = [&](std::size_t position) {
      // A position with fewer than three bytes left cannot be hashed, so it is never entered.
      if (position + MinMatch > data.size()) return;
      const auto h = hash(position);
      previous[position] = head[h];
      head[h] = static_cast<long>(position);
    };
    while (at < data.size()) {
      std::size_t bestLength = 0, bestDistance = 0;
      if (at + MinMatch <= data.size()) {
        long candidate = head[hash(at)];
        // At most 256 candidates are tried; since positions only get older along the chain, the
        // first one more than 32768 bytes back ends the search.
        for (std::size_t chain = 0; candidate >= 0 && chain < MaxChain; ++chain) {
          const std::size_t from = static_cast<std::size_t>(candidate);
          if (at - from > Window) break;
          std::size_t length = 0;
          while (length < MaxMatch && at + length < data.size() && data[from + length] == data[at + length]) ++length;
          // Only a strictly longer match replaces the best, so among equal lengths the nearest
          // one, found first, is kept.
          if (length > bestLength) bestLength = length, bestDistance = at - from;
          if (length == MaxMatch) break;
          candidate = previous[from];
        }
      }
      if (bestLength >= MinMatch) {
        WriteMatch(bestLength, bestDistance);
        // Every position the match covers is entered, so later matches can start from inside it.
        for (std::size_t i = 0; i < bestLength; ++i) remember(at + i);
        at += bestLength;
      } else {
        WriteSymbol(data[at]);
        remember(at);
        ++at;
      }
    }
    // Symbol 256 ends the block; the last partial byte goes out with its unused high bits set to
    // zero.
    WriteSymbol(256);
    if (bitCount_ > 0) out_.push_back(static_cast<std::uint8_t>(bitBuffer_));
    return out_;
  }

 private:
  // Bits are packed from the least significant end; fewer than 8 stay buffered between calls, so
  // counts up to 13 keep the buffer within 32 bits.
  void WriteBits(std::uint32_t value, int count) {
    bitBuffer_ |= value << bitCount_;
    bitCount_ += count;
    while (bitCount_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bitBuffer_));
      bitBuffer_ >>= 8;
      bitCount_ -= 8;
    }
  }
  // Huffman codes go out from their most significant bit.
  void WriteCode(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    // For example, code 110 of length 3 goes out as 011.
    for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
    WriteBits(reversed, length);
  }
  void WriteSymbol(int symbol) {
    // The fixed Huffman code: symbols 0–143 take 8 bits starting at 0x30, 144–255 take 9 starting
    // at 0x190, 256–279 take 7 starting at 0, and 280–287 take 8 starting at 0xC0; byte 65 becomes
    // code 0x71.
    if (symbol < 144) {
      WriteCode(0x30 + symbol, 8);
    } else if (symbol < 256) {
      WriteCode(0x190 + symbol - 144, 9);
    } else if (symbol < 280) {
      WriteCode(symbol - 256, 7);
    } else {
      WriteCode(0xC0 + symbol - 280, 8);
    }
  }
  void WriteMatch(std::size_t length, std::size_t distance) {
    static constexpr int LengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int LengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                          2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr int DistanceBase[] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                           33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr int DistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    // The length code is the one with the largest base not above the length: 10 is code 7 with no
    // extra bits (symbol 264), 12 is code 8, base 11, with one extra bit of value 1 (symbol 265),
    // and 258 is code 28 (symbol 285).
    int code = 28;
    while (LengthBase[code] > static_cast<int>(length)) --code;
    WriteSymbol(257 + code);
    WriteBits(static_cast<std::uint32_t>(length - LengthBase[code]), LengthExtra[code]);
    // Distances work the same way, with 5-bit codes sent like Huffman codes: distance 6 is code 4,
    // base 5, with one extra bit of value 1.
    code = 29;
    while (DistanceBase[code] > static_cast<int>(distance)) --code;
    WriteCode(code, 5);
    WriteBits(static_cast<std::uint32_t>(distance - DistanceBase[code]), DistanceExtra[code]);
  }

  Bytes out_;
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

// Works bit by bit; 0 − (crc & 1) is all ones when the low bit is set, so the polynomial is XORed
// in only then.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// This is the zlib trailer's checksum, taken over the uncompressed filtered rows rather than the
// deflated bytes.
std::uint32_t Adler32(const Bytes& data) {
  std::uint32_t a = 1, b = 0;
  for (const std::uint8_t byte : data) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Picks whichever neighbour is nearest the estimate left + up − upLeft; on ties it prefers left,
// then up.
int Paeth(int left, int up, int upLeft) {
  const int estimate = left + up - upLeft;
  const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up), toUpLeft = std::abs(estimate - upLeft);
  if (toLeft <= toUp && toLeft <= toUpLeft) return left;
  return toUp <= toUpLeft ? up : upLeft;
}

// Each row with the PNG filter whose bytes, read as signed, add up to the least.
Bytes FilteredRows(const Picture& picture) {
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(picture.size);
  Bytes raw;
  for (const auto& pixel : picture.pixels) raw.insert(raw.end(), pixel.begin(), pixel.end());
  Bytes filtered;
  const Bytes none(rowBytes, 0);
  for (int y = 0; y < picture.size; ++y) {
    const std::uint8_t* row = &raw[y * rowBytes];
    // The first row is predicted from a row of zeros.
    const std::uint8_t* above = y > 0 ? &raw[(y - 1) * rowBytes] : none.data();
    Bytes best;
    long bestCost = -1;
    for (int filter = 0; filter < 5; ++filter) {
      Bytes candidate = {static_cast<std::uint8_t>(filter)};
      long cost = 0;
      for (std::size_t i = 0; i < rowBytes; ++i) {
        // Neighbours are 4 bytes apart, one pixel; for the first pixel of a row, left and upper
        // left count as 0.
        const int left = i >= 4 ? row[i - 4] : 0, up = above[i], upLeft = i >= 4 ? above[i - 4] : 0;
        const int predicted = filter == 0   ? 0
                              : filter == 1 ? left
                              : filter == 2 ? up
                              : filter == 3 ? (left + up) / 2
                                            : Paeth(left, up, upLeft);
        // The difference wraps modulo 256, matching the decoder's sum.
        const auto value = static_cast<std::uint8_t>(row[i] - predicted);
        candidate.push_back(value);
        // A byte costs its distance from zero when read as signed: 3 costs 3, and 253 also costs
        // 3.
        cost += value < 128 ? value : 256 - value;
      }
      // On equal cost the lower filter number, tried first, is kept.
      if (bestCost < 0 || cost < bestCost) bestCost = cost, best = std::move(candidate);
    }
    filtered.insert(filtered.end(), best.begin(), best.end());
  }
  return filtered;
}

void PutChunk(Bytes& png, const char* type, const Bytes& data) {
  // The length counts only the data; the CRC covers the type and the data.
  Put32BigEndian(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  Put32BigEndian(png, Crc32(&png[start], png.size() - start));
}

Bytes Png(const Picture& picture) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  Put32BigEndian(header, picture.size);
  Put32BigEndian(header, picture.size);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, red, green, blue and alpha; no interlace
  PutChunk(png, "IHDR", header);
  const Bytes rows = FilteredRows(picture);
  // The zlib header: deflate with a 32 KiB window, and 0x7801 = 30721 is a multiple of 31, as the
  // header check requires.
  Bytes zlib = {0x78, 0x01};
  const Bytes deflated = Deflater().Compress(rows);
  zlib.insert(zlib.end(), deflated.begin(), deflated.end());
  Put32BigEndian(zlib, Adler32(rows));
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

// A 32-bit bitmap as an icon holds it: the header with twice the height, the rows from the
// bottom in blue, green, red and alpha, then the mask, set where the icon is transparent.
Bytes IconBitmap(const Picture& picture) {
  const int size = picture.size;
  // Mask rows are padded to whole 4-byte words: 16 or 32 pixels take 4 bytes, and 48 take 8.
  const int maskRowBytes = (size + 31) / 32 * 4;
  Bytes bitmap;
  Put32(bitmap, 40);
  Put32(bitmap, size);
  Put32(bitmap, 2 * size);
  Put16(bitmap, 1);   // planes
  Put16(bitmap, 32);  // bits per pixel
  Put32(bitmap, 0);   // no compression
  // The colour rows and the mask together: 16 × 16 × 4 + 16 × 4 = 1,088 bytes at 16 pixels.
  Put32(bitmap, static_cast<std::uint32_t>(size * size * 4 + size * maskRowBytes));
  // Resolutions and colour counts, all zero.
  for (int i = 0; i < 4; ++i) Put32(bitmap, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const auto& pixel = picture.pixels[y * size + x];
      bitmap.insert(bitmap.end(), {pixel[2], pixel[1], pixel[0], pixel[3]});
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    Bytes row(maskRowBytes, 0);
    for (int x = 0; x < size; ++x) {
      if (picture.pixels[y * size + x][3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    bitmap.insert(bitmap.end(), row.begin(), row.end());
  }
  return bitmap;
}

Bytes Icon(const std::vector<Picture>& pictures) {
  std::vector<Bytes> images;
  for (const Picture& picture : pictures) images.push_back(picture.size >= 256 ? Png(picture) : IconBitmap(picture));
  Bytes icon;
  Put16(icon, 0);
  Put16(icon, 1);  // an icon, not a cursor
  Put16(icon, static_cast<std::uint32_t>(images.size()));
  // Images follow the 6-byte header and one 16-byte entry each, in entry order: with four entries
  // the first image starts at 70.
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    // A side of 256 does not fit in the byte, so it is written as 0.
    const auto side = static_cast<std::uint8_t>(pictures[i].size >= 256 ? 0 : pictures[i].size);
    icon.insert(icon.end(), {side, side, 0, 0});  // width, height, no palette, reserved
    Put16(icon, 1);
    Put16(icon, 32);
    Put32(icon, static_cast<std::uint32_t>(images[i].size()));
    Put32(icon, static_cast<std::uint32_t>(offset));
    offset += images[i].size();
  }
  for (const Bytes& image : images) icon.insert(icon.end(), image.begin(), image.end());
  return icon;
}

bool Save(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

struct FileType {
  const char* name;
  bool (*isWhite)(double, double);
  bool forLinux;  // the encrypted file shows the program's own icon there
};

constexpr FileType FileTypes[] = {
    {"EncryptedFileIcon", pictures::InGearPicture, false},
    {"KeyFileIcon", pictures::InKeyPicture, true},
    {"SealFileIcon", pictures::InSealPicture, true},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  for (const FileType& type : FileTypes) {
    std::vector<Picture> drawn;
    // Each size is drawn once and serves both the icon and the PNG files.
    for (const int size : Sizes) drawn.push_back(Draw(type.isWhite, size));
    // The first failed save ends the program with 1; files already written stay in place.
    if (!Save(folder + "/" + type.name + ".ico", Icon(drawn))) return 1;
    if (!type.forLinux) continue;
    for (const Picture& picture : drawn) {
      if (!Save(folder + "/" + type.name + "-" + std::to_string(picture.size) + ".png", Png(picture))) return 1;
    }
  }
  return 0;
}
