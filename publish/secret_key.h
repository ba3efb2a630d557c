#pragma once

#include <functional>
#include <optional>
#include <string>

#include "crypto.h"
#include "minisign.h"

/// A minisign signing key: the seed of the Ed25519 key pair and its public half.
struct MinisignSecretKey {
  MinisignKeyId key_id{};
  Ed25519Seed seed{};
  Ed25519PublicKey public_key{};

  MinisignPublicKey public_part() const { return {key_id, public_key}; }
};

/// A new key pair from the system's secure random source. Throws PublishError on failure.
MinisignSecretKey GenerateSecretKey();

/// Reads a secret key file as minisign writes it, asking for the password only when the key is
/// encrypted. Throws PublishError naming what is wrong (a wrong password among it).
MinisignSecretKey ParseSecretKey(const std::string& file_text,
                                 const std::function<std::string()>& ask_password);

/// Whether a secret key file asks for a password. minisign encrypts the key id together with
/// the key, so the id of an encrypted key is known only once the password is given. Throws
/// PublishError when the text is not a secret key.
bool IsEncryptedSecretKey(const std::string& file_text);

/// The secret key file's content: encrypted with the password (scrypt, as minisign does) or,
/// without one, stored in the clear for automated pipelines.
std::string FormatSecretKey(const MinisignSecretKey& key,
                            const std::optional<std::string>& password);
