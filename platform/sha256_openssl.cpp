/*
 * Hashes a stream through OpenSSL's EVP calls; one readiness flag carries a failure from reset or
 * update on to finish.
 */
#include "sha256_stream.h"

#include <openssl/evp.h>

struct Sha256Stream::State {
  struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
  bool is_ready = false;  // from a good reset until finish
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::reset() {
  // The context is null when its allocation failed, and the stream then stays not ready.
  state_->is_ready =
      state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256Stream::update(const unsigned char* data, std::size_t size) {
  // Without a good reset first, the bytes are dropped silently.
  if (state_->is_ready && EVP_DigestUpdate(state_->context.get(), data, size) != 1) {
    state_->is_ready = false;
  }
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  if (!state_->is_ready || EVP_DigestFinal_ex(state_->context.get(), digest.data(), nullptr) != 1) {
    digest.fill(0);
  }
  // A finalised context takes no more data until reset initialises it again.
  state_->is_ready = false;
  return digest;
}
