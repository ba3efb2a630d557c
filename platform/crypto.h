#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

using Sha256Digest = std::array<std::uint8_t, 32>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;
using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

/// A hash computed piece by piece, for data that streams in. Not thread-safe; one per stream.
class StreamingDigest {
 public:
  enum class Kind { kSha256, kBlake2b512 };
  explicit StreamingDigest(Kind kind);
  ~StreamingDigest();
  StreamingDigest(const StreamingDigest&) = delete;
  StreamingDigest& operator=(const StreamingDigest&) = delete;

  void reset();
  void update(const void* data, std::size_t size);
  /// The digest of everything since the last reset: 32 bytes for SHA-256, 64 for BLAKE2b-512.
  std::array<std::uint8_t, 64> finish(std::size_t* size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha256Digest sha256(std::string_view data);
Blake2b512Digest blake2b_512(std::string_view data);

/// True exactly when signature is a valid Ed25519 signature of message by public_key.
bool ed25519_verify(const Ed25519PublicKey& public_key, std::string_view message,
                    const Ed25519Signature& signature);

/// Signs message with the key derived from seed; nothing when the library fails.
std::optional<Ed25519Signature> ed25519_sign(const Ed25519Seed& seed, std::string_view message);

/// The public key that belongs to seed; nothing when the library fails.
std::optional<Ed25519PublicKey> ed25519_public_key(const Ed25519Seed& seed);

/// Fills buffer with bytes from the system's secure random source; false on failure.
bool random_bytes(void* buffer, std::size_t size);

/// scrypt(password, salt) with cost 2^log2_n, block size r and parallelism p, into out.
bool scrypt(std::string_view password, std::string_view salt, unsigned log2_n, std::uint32_t r,
            std::uint32_t p, void* out, std::size_t out_size);
