#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "crypto.h"

// The file formats of minisign: public keys and signatures. The signing side (secret keys)
// belongs to the publisher.

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  Ed25519PublicKey key{};
};

struct MinisignSignature {
  /// "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file itself.
  bool is_prehashed = true;
  MinisignKeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;
  /// Covers signature followed by trusted_comment.
  Ed25519Signature global_signature{};
};

/// Reads a public key from its base64 line ("RW...") or from a whole .pub file; nothing when
/// the text is not a minisign Ed25519 public key.
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text);

/// Reads a .minisig file; nothing when it is not one.
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text);

/// Why the signature does not prove that key signed message; nothing when it does. Checks the
/// key id, the signature of the file and the global signature over the trusted comment.
std::optional<std::string> CheckMinisignSignature(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature,
                                                  std::string_view message);

/// The .minisig text for a signature (the untrusted comment line first).
std::string FormatMinisignSignature(const MinisignSignature& signature,
                                    std::string_view untrusted_comment);

/// The .pub text for a key, and its base64 line alone.
std::string FormatMinisignPublicKey(const MinisignPublicKey& key);
std::string MinisignPublicKeyLine(const MinisignPublicKey& key);

/// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string FormatKeyId(const MinisignKeyId& key_id);
