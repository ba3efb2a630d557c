/*
 * Provides hashing, Ed25519, random bytes and scrypt on top of libsodium, with SHA-256 passed on
 * to Sha256Stream. StreamingDigest chooses between the two hash implementations by its stored kind
 * at each step, and the one-call hashes run through it as well. The signing, key, random and
 * scrypt functions first make sure that libsodium is initialized and report failure when it is
 * not.
 */
#include "crypto.h"

#include <algorithm>

#include <sodium.h>

#include "sha256_stream.h"

// One library for Ed25519, BLAKE2b, scrypt and random bytes on every system. SHA-256, which
// every downloaded byte passes through, comes from each system's own library instead, the
// fastest one there (Sha256Stream).

namespace {

// sodium_init answers 0 the first time, 1 when already initialized and -1 on failure, hence the
// test for >= 0. The static runs it once, even with several threads arriving together, and a
// failure is remembered for the rest of the process.
bool sodium_ready() {
  static const bool is_ready = sodium_init() >= 0;
  return is_ready;
}

// N has to match the kind's digest length, since finish returns a 64-byte array in both cases: 32
// bytes are taken for SHA-256, all 64 for BLAKE2b.
template <std::size_t N>
std::array<std::uint8_t, N> one_shot(StreamingDigest::Kind kind, std::string_view data) {
  StreamingDigest digest(kind);
  digest.update(data.data(), data.size());
  std::size_t size = 0;
  auto full = digest.finish(&size);
  std::array<std::uint8_t, N> out{};
  std::copy_n(full.begin(), N, out.begin());
  return out;
}

}  // namespace

// Holds both hash states side by side; kind decides which one reset, update and finish touch.
struct StreamingDigest::State {
  Kind kind;
  Sha256Stream sha256;
  crypto_generichash_state blake2b;
};

StreamingDigest::StreamingDigest(Kind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  reset();
}

StreamingDigest::~StreamingDigest() = default;

void StreamingDigest::reset() {
  if (state_->kind == Kind::kSha256) {
    state_->sha256.reset();
  } else {
    sodium_ready();
    // No key, so this is plain BLAKE2b. The output length is part of the hash's parameters: 64
    // here must equal the length given to crypto_generichash_final.
    crypto_generichash_init(&state_->blake2b, nullptr, 0, 64);
  }
}

void StreamingDigest::update(const void* data, std::size_t size) {
  auto bytes = static_cast<const unsigned char*>(data);
  if (state_->kind == Kind::kSha256) {
    state_->sha256.update(bytes, size);
  } else {
    crypto_generichash_update(&state_->blake2b, bytes, size);
  }
}

std::array<std::uint8_t, 64> StreamingDigest::finish(std::size_t* size) {
  std::array<std::uint8_t, 64> out{};
  if (state_->kind == Kind::kSha256) {
    const Sha256Digest digest = state_->sha256.finish();
    // Fills the first 32 bytes; the other 32 stay zero, and size tells the caller where the digest
    // ends.
    std::copy(digest.begin(), digest.end(), out.begin());
    if (size) *size = digest.size();
  } else {
    crypto_generichash_final(&state_->blake2b, out.data(), out.size());
    if (size) *size = out.size();
  }
  return out;
}

Sha256Digest sha256(std::string_view data) {
  return one_shot<32>(StreamingDigest::Kind::kSha256, data);
}

Blake2b512Digest blake2b_512(std::string_view data) {
  return one_shot<64>(StreamingDigest::Kind::kBlake2b512, data);
}

bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    const Ed25519Signature& signature) {
  if (!sodium_ready()) return false;
  return crypto_sign_verify_detached(signature.data(),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key.data()) == 0;
}

std::optional<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  if (!sodium_ready()) return std::nullopt;
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  // libsodium signs with an expanded secret key, not with the bare seed, so the pair is derived
  // anew for each signature.
  if (crypto_sign_seed_keypair(public_key, secret_key, seed.data()) != 0) return std::nullopt;
  Ed25519Signature signature{};
  const int signed_ok = crypto_sign_detached(signature.data(), nullptr,
                                             reinterpret_cast<const unsigned char*>(message.data()),
                                             message.size(), secret_key);
  // Wiped before the result is looked at, so that the key leaves the stack on failure too.
  // sodium_memzero is used because a compiler may drop a plain memset of a dying array.
  sodium_memzero(secret_key, sizeof secret_key);
  if (signed_ok != 0) return std::nullopt;
  return signature;
}

std::optional<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed) {
  if (!sodium_ready()) return std::nullopt;
  Ed25519PublicKey public_key{};
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  const int made = crypto_sign_seed_keypair(public_key.data(), secret_key, seed.data());
  sodium_memzero(secret_key, sizeof secret_key);
  if (made != 0) return std::nullopt;
  return public_key;
}

bool random_bytes(void* buffer, std::size_t size) {
  if (!sodium_ready()) return false;
  // Returns no status, so the initialization check above is the sole source of a false answer.
  randombytes_buf(buffer, size);
  return true;
}

bool scrypt(std::string_view password, std::string_view salt, unsigned log2_n, std::uint32_t r,
            std::uint32_t p, void* out, std::size_t out_size) {
  // Shifting a 64-bit value by 64 or more is undefined, so such a cost is refused before the shift
  // below. A log2_n of 14 gives a cost of 16384.
  if (!sodium_ready() || log2_n >= 64) return false;
  return crypto_pwhash_scryptsalsa208sha256_ll(
             reinterpret_cast<const std::uint8_t*>(password.data()), password.size(),
             reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size(),
             std::uint64_t{1} << log2_n, r, p, static_cast<std::uint8_t*>(out), out_size) == 0;
}
