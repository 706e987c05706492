// The seal of an encrypted file: a one-time authenticator (Poly1305, RFC 8439)
// of the plaintext and its length, under a key used once: the key file's last
// 32 bytes, which lie beyond the pad whatever length the encrypted file claims.
// Nobody who lacks that key can make a seal that fits a changed file or
// another key, however much plaintext they know and however much computing
// power they have.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kelvaris {

inline constexpr std::size_t SealKeySize = 32;  // r, then s
inline constexpr std::size_t SealTagSize = 16;
inline constexpr std::size_t SealFileSize = 32;  // the marker, then the tag
inline constexpr std::string_view SealMarker = "KELVARIS-SIEGEL2";
// The older format, no longer checked: its tag covered C ‖ L under key bytes L … L+31, which
// a file's carrier can move by changing its length.
inline constexpr std::string_view FirstSealMarker = "KELVARIS-SIEGEL1";
inline constexpr std::u16string_view SealFileSuffix = u".siegel";

using SealTag = std::array<std::byte, SealTagSize>;
using SealFileBytes = std::array<std::byte, SealFileSize>;

// Poly1305 of what comes through Add. A seal is the tag of P ‖ L: the
// plaintext P, then its length L as 8 bytes little-endian (AddLength).
// Computed on the transform's own thread, block by block while the block is
// still in the cache: OpenSSL's vector code costs about 0.09 s of a core per
// GiB, less than handing blocks to another thread cost.
class SealComputation {
 public:
  // Takes a copy of the key; the caller wipes its own.
  explicit SealComputation(const std::byte* sealKey);
  ~SealComputation();
  SealComputation(const SealComputation&) = delete;
  SealComputation& operator=(const SealComputation&) = delete;

  void Add(const std::byte* bytes, std::size_t count);
  void AddLength(std::uint64_t length);
  SealTag Finish();

 private:
  struct State;  // each platform's Poly1305
  std::unique_ptr<State> state_;
};

enum class SealVersion { None, First, Second };

// The seal file's bytes for a tag.
SealFileBytes SealFileFor(const SealTag& tag);

// The tag in a seal file's bytes and which marker it has; None unless they are
// exactly a marker and a tag. Only a Second one is ever checked.
SealVersion ReadSealFile(const std::byte* bytes, std::size_t count, SealTag& tag);

// Compares in constant time, so the time taken tells nothing of where two tags differ.
bool SameTag(const SealTag& a, const SealTag& b);

// Overwrites a seal key before its memory is given back.
void WipeSealKey(std::byte* sealKey);

// Where the seal of the encrypted file at `encryptedPath` lies: beside it, with ".siegel" added.
std::u16string SealPathFor(std::u16string_view encryptedPath);

}  // namespace kelvaris
