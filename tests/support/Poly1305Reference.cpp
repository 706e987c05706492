// Five limbs of 26 bits, as in the RFC's arithmetic; slow and plain.
#include "support/Poly1305Reference.h"

#include <cstring>

namespace kelvaris::test {
namespace {

// Reads four bytes as a little-endian word; the callers start at offsets 3, 6, 9 and 12 and shift
// right so that each of the overlapping words yields the next 26-bit limb.
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// Splits r (key bytes 0 to 15) into limbs, then for each block of up to 16 bytes adds the block
// and its extra bit to h and multiplies h by r modulo 2^130 - 5. At the end it adds s (key bytes
// 16 to 31) modulo 2^128. The key must hold 32 bytes; an empty message skips the loop, so the tag
// is s itself.
std::array<std::uint8_t, 16> Poly1305Reference(const std::uint8_t* key, const std::uint8_t* message,
                                               std::size_t length) {
  constexpr std::uint32_t Mask = 0x3ffffff;
  // Each mask both keeps 26 bits and clears the bits of r that Poly1305 clamps to zero.
  const std::uint32_t r0 = Le32(key) & 0x3ffffff;
  const std::uint32_t r1 = (Le32(key + 3) >> 2) & 0x3ffff03;
  const std::uint32_t r2 = (Le32(key + 6) >> 4) & 0x3ffc0ff;
  const std::uint32_t r3 = (Le32(key + 9) >> 6) & 0x3f03fff;
  const std::uint32_t r4 = (Le32(key + 12) >> 8) & 0x00fffff;
  // Because 2^130 is 5 modulo the prime, a product that reaches a limb at or above 2^130 folds
  // back as the low limb times 5.
  const std::uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  std::uint32_t h0 = 0, h1 = 0, h2 = 0, h3 = 0, h4 = 0;

  while (length > 0) {
    std::uint8_t block[17] = {};
    // For a short last block of 5 bytes, block[5] becomes 1 and the rest stay zero, so the extra
    // bit sits just above the message bytes.
    const std::size_t count = length < 16 ? length : 16;
    std::memcpy(block, message, count);
    block[count] = 1;  // the extra bit above the block's bytes
    h0 += Le32(block) & Mask;
    h1 += (Le32(block + 3) >> 2) & Mask;
    h2 += (Le32(block + 6) >> 4) & Mask;
    h3 += (Le32(block + 9) >> 6) & Mask;
    // block[16] is 1 only for a full block, and it lands as bit 24 of limb 4, which is bit 128.
    h4 += (Le32(block + 12) >> 8) | (std::uint32_t{block[16]} << 24);
    message += count;
    length -= count;

    using W = std::uint64_t;
    // Every limb is near 26 bits, so each sum of five products fits in 64 bits.
    const W d0 = W{h0} * r0 + W{h1} * s4 + W{h2} * s3 + W{h3} * s2 + W{h4} * s1;
    W d1 = W{h0} * r1 + W{h1} * r0 + W{h2} * s4 + W{h3} * s3 + W{h4} * s2;
    W d2 = W{h0} * r2 + W{h1} * r1 + W{h2} * r0 + W{h3} * s4 + W{h4} * s3;
    W d3 = W{h0} * r3 + W{h1} * r2 + W{h2} * r1 + W{h3} * r0 + W{h4} * s4;
    W d4 = W{h0} * r4 + W{h1} * r3 + W{h2} * r2 + W{h3} * r1 + W{h4} * r0;
    // The carries run from d0 up to d4; the carry out of d4 wraps into h0 times 5, and one more
    // carry keeps h0 within 26 bits.
    h0 = static_cast<std::uint32_t>(d0) & Mask;
    d1 += d0 >> 26;
    h1 = static_cast<std::uint32_t>(d1) & Mask;
    d2 += d1 >> 26;
    h2 = static_cast<std::uint32_t>(d2) & Mask;
    d3 += d2 >> 26;
    h3 = static_cast<std::uint32_t>(d3) & Mask;
    d4 += d3 >> 26;
    h4 = static_cast<std::uint32_t>(d4) & Mask;
    h0 += static_cast<std::uint32_t>(d4 >> 26) * 5;
    h1 += h0 >> 26;
    h0 &= Mask;
  }

  // Fully reduced modulo 2^130 - 5.
  std::uint32_t c = h1 >> 26;
  h1 &= Mask;
  h2 += c;
  c = h2 >> 26;
  h2 &= Mask;
  h3 += c;
  c = h3 >> 26;
  h3 &= Mask;
  h4 += c;
  c = h4 >> 26;
  h4 &= Mask;
  // The carry out of h4 is worth 2^130 and comes back into h0 times 5.
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= Mask;
  h1 += c;

  // g is h + 5 carried through the limbs. If h is at least the prime, g minus 2^130 equals h minus
  // the prime, and that is the reduced value.
  std::uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= Mask;
  std::uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= Mask;
  std::uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= Mask;
  std::uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= Mask;
  const std::uint32_t g4 = h4 + c - (1u << 26);
  // h + 5 - 2^130 is the reduced value unless it went below zero.
  if ((g4 >> 31) == 0) {
    h0 = g0;
    h1 = g1;
    h2 = g2;
    h3 = g3;
    h4 = g4;
  }

  // Packs the five 26-bit limbs into four 32-bit words; any bits above 128 drop out here.
  const std::uint32_t w0 = h0 | (h1 << 26);
  const std::uint32_t w1 = (h1 >> 6) | (h2 << 20);
  const std::uint32_t w2 = (h2 >> 12) | (h3 << 14);
  const std::uint32_t w3 = (h3 >> 18) | (h4 << 8);
  // Adds s word by word with carry, and the last carry is dropped, so the sum is taken modulo
  // 2^128.
  std::uint64_t f = std::uint64_t{w0} + Le32(key + 16);
  const std::uint32_t t0 = static_cast<std::uint32_t>(f);
  f = std::uint64_t{w1} + Le32(key + 20) + (f >> 32);
  const std::uint32_t t1 = static_cast<std::uint32_t>(f);
  f = std::uint64_t{w2} + Le32(key + 24) + (f >> 32);
  const std::uint32_t t2 = static_cast<std::uint32_t>(f);
  f = std::uint64_t{w3} + Le32(key + 28) + (f >> 32);
  const std::uint32_t t3 = static_cast<std::uint32_t>(f);

  std::array<std::uint8_t, 16> tag{};
  const std::uint32_t words[4] = {t0, t1, t2, t3};
  for (int i = 0; i < 16; ++i) tag[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
  return tag;
}

// The 8-byte length is appended to the copy before tagging. The seal is the 16 marker bytes
// followed by the 16 tag bytes, 32 in all, so `marker` must have 16 readable bytes.
Bytes SealMadeApart(const char* marker, const std::uint8_t* sealKey, Bytes message) {
  const std::uint64_t length = message.size();
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  const auto tag = Poly1305Reference(sealKey, message.data(), message.size());
  Bytes seal(marker, marker + 16);
  seal.insert(seal.end(), tag.begin(), tag.end());
  return seal;
}

}  // namespace kelvaris::test
