#include "pad/Seal.h"

#include <sodium.h>

#include <cstring>

namespace kelvaris {
namespace {

crypto_onetimeauth_poly1305_state* State(unsigned char* storage) {
  return reinterpret_cast<crypto_onetimeauth_poly1305_state*>(storage);
}

}  // namespace

SealComputation::SealComputation(const std::byte* sealKey) {
  static_assert(sizeof(crypto_onetimeauth_poly1305_state) <= sizeof(state_));
  static_assert(crypto_onetimeauth_poly1305_KEYBYTES == SealKeySize);
  static_assert(crypto_onetimeauth_poly1305_BYTES == SealTagSize);
  // Picks the fastest implementation for this processor; safe to call again and from any
  // thread. The tag does not depend on it: until it succeeds, the portable implementation
  // that libsodium starts with computes the same one, so its failure (-1) stops nothing here.
  [[maybe_unused]] const int fastestPicked = sodium_init();
  crypto_onetimeauth_poly1305_init(State(state_), reinterpret_cast<const unsigned char*>(sealKey));
}

SealComputation::~SealComputation() { sodium_memzero(state_, sizeof state_); }

void SealComputation::Add(const std::byte* bytes, std::size_t count) {
  if (count > 0) {
    crypto_onetimeauth_poly1305_update(State(state_), reinterpret_cast<const unsigned char*>(bytes), count);
  }
}

void SealComputation::AddLength(std::uint64_t length) {
  unsigned char lengthBytes[8];
  for (int i = 0; i < 8; ++i) lengthBytes[i] = static_cast<unsigned char>(length >> (8 * i));
  crypto_onetimeauth_poly1305_update(State(state_), lengthBytes, sizeof lengthBytes);
}

SealTag SealComputation::Finish() {
  SealTag tag{};
  crypto_onetimeauth_poly1305_final(State(state_), reinterpret_cast<unsigned char*>(tag.data()));
  return tag;
}

SealBesideTransform::SealBesideTransform(const std::byte* sealKey, std::size_t blocksAhead)
    : computation_(sealKey), blocksAhead_(blocksAhead), worker_([this] { Work(); }) {}

SealBesideTransform::~SealBesideTransform() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

// The worker is woken once half the blocks it may have are waiting, not for
// each one: on a busy machine every wake-up costs.
void SealBesideTransform::Add(const std::byte* bytes, std::size_t count) {
  std::size_t waiting = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waiting_.size() < blocksAhead_; });
    waiting_.push_back({bytes, count});
    waiting = waiting_.size();
  }
  if (waiting >= (blocksAhead_ + 1) / 2) changed_.notify_all();
}

SealTag SealBesideTransform::Finish(std::uint64_t length) {
  changed_.notify_all();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty(); });
  computation_.AddLength(length);
  return computation_.Finish();
}

// Stops early when asked, so a run that ends halfway does not wait for the rest.
void SealBesideTransform::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || stopping_; });
    if (stopping_) return;
    const Block block = waiting_.front();
    lock.unlock();
    computation_.Add(block.bytes, block.count);
    lock.lock();
    waiting_.pop_front();
    changed_.notify_all();
  }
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
  if (std::memcmp(bytes, FirstSealMarker.data(), FirstSealMarker.size()) == 0) version = SealVersion::First;
  if (version != SealVersion::None) std::memcpy(tag.data(), bytes + SealMarker.size(), tag.size());
  return version;
}

bool SameTag(const SealTag& a, const SealTag& b) {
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
