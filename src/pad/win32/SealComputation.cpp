/*
 * Computes a Poly1305 tag over bytes fed in pieces: the constructor starts the context with the
 * seal key, Add feeds bytes in order, and Finish writes the tag. The context sits behind a pointer
 * and is wiped when the object goes.
 */
#include "pad/Seal.h"

#include <sodium.h>

extern "C" {
#include "crypto/poly1305.h"
}

namespace kelvaris {

struct SealComputation::State {
  POLY1305 context;
  // Finish wipes it too; a run that stops halfway does not get there.
  ~State() { sodium_memzero(&context, sizeof context); }
};

SealComputation::SealComputation(const std::byte* sealKey) : state_(std::make_unique<State>()) {
  // The casts below pass raw pointers, so the key and tag sizes must match the library's exactly.
  static_assert(POLY1305_KEY_SIZE == SealKeySize && POLY1305_DIGEST_SIZE == SealTagSize);
  Poly1305_Init(&state_->context, reinterpret_cast<const unsigned char*>(sealKey));
}

SealComputation::~SealComputation() = default;

void SealComputation::Add(const std::byte* bytes, std::size_t count) {
  // Empty pieces skip the update call entirely.
  if (count > 0) Poly1305_Update(&state_->context, reinterpret_cast<const unsigned char*>(bytes), count);
}

SealTag SealComputation::Finish() {
  SealTag tag{};
  Poly1305_Final(&state_->context, reinterpret_cast<unsigned char*>(tag.data()));
  return tag;
}

}  // namespace kelvaris
