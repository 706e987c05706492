#include "pad/Seal.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <stdexcept>

namespace kelvaris {
namespace {

// OpenSSL's own Poly1305 from a library context of the program's own, which no configuration
// file or OPENSSL_CONF can give another provider. Fetched once: a fetch takes a lock.
EVP_MAC* Poly1305() {
  static EVP_MAC* const mac = [] {
    OSSL_LIB_CTX* const library = OSSL_LIB_CTX_new();
    if (!library || !OSSL_PROVIDER_load(library, "default")) return static_cast<EVP_MAC*>(nullptr);
    return EVP_MAC_fetch(library, "POLY1305", nullptr);
  }();
  return mac;
}

}  // namespace

struct SealComputation::State {
  EVP_MAC_CTX* context = nullptr;
  // Freeing it overwrites the key.
  ~State() { EVP_MAC_CTX_free(context); }
};

SealComputation::SealComputation(const std::byte* sealKey) : state_(std::make_unique<State>()) {
  EVP_MAC* const mac = Poly1305();
  state_->context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  if (!state_->context ||
      EVP_MAC_init(state_->context, reinterpret_cast<const unsigned char*>(sealKey), SealKeySize, nullptr) != 1) {
    throw std::runtime_error("OpenSSL offers no Poly1305");
  }
}

SealComputation::~SealComputation() = default;

void SealComputation::Add(const std::byte* bytes, std::size_t count) {
  if (count > 0) EVP_MAC_update(state_->context, reinterpret_cast<const unsigned char*>(bytes), count);
}

SealTag SealComputation::Finish() {
  SealTag tag{};
  std::size_t written = 0;
  EVP_MAC_final(state_->context, reinterpret_cast<unsigned char*>(tag.data()), &written, tag.size());
  return tag;
}

}  // namespace kelvaris
