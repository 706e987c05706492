/*
 * Lays out and reads seal files (the marker, then the tag), and supplies the tag comparison, the
 * key wipe and the length step that SealComputation needs after the plaintext and before Finish.
 */
#include "pad/Seal.h"

#include <sodium.h>

#include <cstring>

namespace kelvaris {

void SealComputation::AddLength(std::uint64_t length) {
  std::byte lengthBytes[8];
  // The length is written little-endian: 300 (0x12C) gives 2C 01, then six zero bytes.
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<std::byte>(length >> (8 * i));
  Add(lengthBytes, sizeof lengthBytes);
}

SealFileBytes SealFileFor(const SealTag& tag) {
  SealFileBytes bytes{};
  std::memcpy(bytes.data(), SealMarker.data(), SealMarker.size());
  std::memcpy(bytes.data() + SealMarker.size(), tag.data(), tag.size());
  return bytes;
}

SealVersion ReadSealFile(const std::byte* bytes, std::size_t count, SealTag& tag) {
  if (count != SealFileSize) return SealVersion::None;
  SealVersion version = SealVersion::None;
  if (std::memcmp(bytes, SealMarker.data(), SealMarker.size()) == 0) version = SealVersion::Second;
  // Both markers have the same length, so either version's tag starts at byte 16; tag is left
  // untouched when neither marker matches.
  if (std::memcmp(bytes, FirstSealMarker.data(), FirstSealMarker.size()) == 0) version = SealVersion::First;
  if (version != SealVersion::None) std::memcpy(tag.data(), bytes + SealMarker.size(), tag.size());
  return version;
}

bool SameTag(const SealTag& a, const SealTag& b) {
  // crypto_verify_16 returns 0 only when all 16 bytes match.
  return crypto_verify_16(reinterpret_cast<const unsigned char*>(a.data()),
                          reinterpret_cast<const unsigned char*>(b.data())) == 0;
}

void WipeSealKey(std::byte* sealKey) { sodium_memzero(sealKey, SealKeySize); }

std::u16string SealPathFor(std::u16string_view encryptedPath) {
  std::u16string path(encryptedPath);
  path += SealFileSuffix;
  return path;
}

}  // namespace kelvaris
