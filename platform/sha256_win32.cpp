#include "sha256_stream.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

// Windows 10's ready-made SHA-256 provider; mingw-w64's headers do not name it yet.
#ifndef BCRYPT_SHA256_ALG_HANDLE
#define BCRYPT_SHA256_ALG_HANDLE reinterpret_cast<BCRYPT_ALG_HANDLE>(0x00000041)
#endif

namespace {

// Windows 10 accepts the ready-made provider; elsewhere (older Wine) one is opened once and
// kept.
BCRYPT_ALG_HANDLE sha256_provider() {
  static BCRYPT_ALG_HANDLE opened = [] {
    BCRYPT_HASH_HANDLE probe = nullptr;
    if (BCryptCreateHash(BCRYPT_SHA256_ALG_HANDLE, &probe, nullptr, 0, nullptr, 0, 0) >= 0) {
      BCryptDestroyHash(probe);
      return BCRYPT_SHA256_ALG_HANDLE;
    }
    BCRYPT_ALG_HANDLE provider = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return provider;
  }();
  return opened;
}

struct HashDestroyer {
  void operator()(void* hash) const { BCryptDestroyHash(hash); }
};

}  // namespace

// Null from a failed step until the next reset.
struct Sha256Stream::State {
  std::unique_ptr<void, HashDestroyer> hash;
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::reset() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  state_->hash.reset();
  if (BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0) >= 0) {
    state_->hash.reset(hash);
  }
}

void Sha256Stream::update(const unsigned char* data, std::size_t size) {
  if (!state_->hash) return;
  // CNG takes at most 4 GiB - 1 a call.
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    if (BCryptHashData(state_->hash.get(), const_cast<PUCHAR>(data), piece, 0) < 0) {
      state_->hash.reset();
      return;
    }
    data += piece;
    size -= piece;
  }
}

Sha256Digest Sha256Stream::finish() {
  Sha256Digest digest{};
  if (state_->hash && BCryptFinishHash(state_->hash.get(), digest.data(), 32, 0) < 0) {
    digest.fill(0);
  }
  state_->hash.reset();
  return digest;
}
