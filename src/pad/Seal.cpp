#include "pad/Seal.h"

#include <sodium.h>

#include <algorithm>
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

SealBesideTransform::SealBesideTransform(const std::byte* sealKey, std::size_t blocksAhead, std::size_t blocksPerBatch)
    : computation_(sealKey),
      blocks_(std::max<std::size_t>(blocksAhead, 1)),
      blocksPerBatch_(std::clamp<std::size_t>(blocksPerBatch, 1, blocks_.size())),
      worker_([this] { Work(); }) {}

SealBesideTransform::~SealBesideTransform() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  handedOver_.notify_one();
  worker_.join();
}

void SealBesideTransform::Add(const std::byte* bytes, std::size_t count) {
  if (added_ - doneSeen_ == blocks_.size()) {
    // The oldest block's place is needed: the worker gets everything added and is waited for.
    std::unique_lock<std::mutex> lock(mutex_);
    HandOver(lock);
    lock.lock();
    read_.wait(lock, [this] { return added_ - done_ < blocks_.size(); });
    doneSeen_ = done_;
  }
  blocks_[added_ % blocks_.size()] = {bytes, count};
  ++added_;
  if (added_ - handed_ >= blocksPerBatch_) {
    std::unique_lock<std::mutex> lock(mutex_);
    HandOver(lock);
  }
}

// Wakes the worker after unlocking, so that it does not wake only to wait for the lock.
void SealBesideTransform::HandOver(std::unique_lock<std::mutex>& lock) {
  handed_ = added_;
  doneSeen_ = done_;
  lock.unlock();
  handedOver_.notify_one();
}

SealTag SealBesideTransform::Finish(std::uint64_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  HandOver(lock);
  lock.lock();
  read_.wait(lock, [this] { return done_ == added_; });
  computation_.AddLength(length);
  return computation_.Finish();
}

// Reads a batch at a time, so that a transform waiting for room is woken once a batch, and
// stops early when asked: a run that ends halfway does not wait for the rest.
void SealBesideTransform::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    handedOver_.wait(lock, [this] { return done_ != handed_ || stopping_; });
    if (stopping_) return;
    const std::size_t first = done_;
    const std::size_t end = std::min(handed_, first + blocksPerBatch_);
    lock.unlock();
    for (std::size_t n = first; n < end; ++n) {
      const Block& block = blocks_[n % blocks_.size()];
      computation_.Add(block.bytes, block.count);
    }
    lock.lock();
    done_ = end;
    read_.notify_one();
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
