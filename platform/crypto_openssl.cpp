/*
 * Computes SHA-256 and BLAKE2b-512 hashes, Ed25519 keys and signatures, random bytes and scrypt
 * through OpenSSL's EVP calls. The one-call hashes run a temporary StreamingDigest, so streamed
 * and one-call hashing share the same path: reset, update, finish. Signing and verifying build a
 * key and a context for the call, and their owners free both on whichever return is taken. OpenSSL
 * reports success there as exactly 1, which the functions turn into a bool or an optional.
 */
#include "crypto.h"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

const EVP_MD* digest_of(StreamingDigest::Kind kind) {
  return kind == StreamingDigest::Kind::kSha256 ? EVP_sha256() : EVP_blake2b512();
}

// N must be the digest's own length and at most 64. finish hands back 64 bytes whatever the kind,
// so for SHA-256 the first 32 are copied and the zero tail is left behind.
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

struct StreamingDigest::State {
  Kind kind;
  MdCtx context{EVP_MD_CTX_new()};
};

// reset picks the algorithm from the stored kind, so kind has to be set before it is called.
StreamingDigest::StreamingDigest(Kind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  reset();
}

// Defaulted here, where State is a complete type, because unique_ptr cannot delete an incomplete
// one.
StreamingDigest::~StreamingDigest() = default;

void StreamingDigest::reset() { EVP_DigestInit_ex(state_->context.get(), digest_of(state_->kind), nullptr); }

void StreamingDigest::update(const void* data, std::size_t size) {
  EVP_DigestUpdate(state_->context.get(), data, size);
}

// Finalizing ends the running hash: call reset before feeding the context again. size may be null
// when the caller knows the length.
std::array<std::uint8_t, 64> StreamingDigest::finish(std::size_t* size) {
  std::array<std::uint8_t, 64> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), out.data(), &length);
  if (size) *size = length;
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
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(),
                                       public_key.size()));
  MdCtx context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // The digest argument stays null because Ed25519 does its own hashing; it also needs the whole
  // message in one call, hence no streaming variant.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A wrong signature gives 0 and other errors may give a negative value, so a plain truth test
  // would accept some errors.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  MdCtx context(EVP_MD_CTX_new());
  if (!key || !context) return std::nullopt;
  if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::nullopt;
  }
  Ed25519Signature signature{};
  // Goes in as the room available and comes out as the bytes written; anything but 64 counts as a
  // failure.
  std::size_t length = signature.size();
  if (EVP_DigestSign(context.get(), signature.data(), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    return std::nullopt;
  }
  return signature;
}

std::optional<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return std::nullopt;
  Ed25519PublicKey public_key{};
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 ||
      length != public_key.size()) {
    return std::nullopt;
  }
  return public_key;
}

bool random_bytes(void* buffer, std::size_t size) {
  return RAND_bytes(static_cast<unsigned char*>(buffer), static_cast<int>(size)) == 1;
}

bool scrypt(std::string_view password, std::string_view salt, unsigned log2_n, std::uint32_t r,
            std::uint32_t p, void* out, std::size_t out_size) {
  const std::uint64_t n = std::uint64_t{1} << log2_n;
  // scrypt needs 128 * r * n bytes (plus a little); allow exactly that much and no more.
  const std::uint64_t max_memory = 128ull * r * (n + p + 2) + (1 << 20);
  // max_memory makes OpenSSL fail instead of using more. With log2_n 15, r 8 and p 1, n is 32768
  // and the limit is 1024 * 32771 + 1048576 = 34606080 bytes.
  return EVP_PBE_scrypt(password.data(), password.size(),
                        reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), n, r, p,
                        max_memory, static_cast<unsigned char*>(out), out_size) == 1;
}
