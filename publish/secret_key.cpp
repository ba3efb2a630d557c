/*
 * Makes minisign Ed25519 secret keys and converts them to and from the text of a key file. All of
 * the work centres on one fixed 158-byte record: decode_key checks its length and algorithm names,
 * and the other code then reads it by offset. ParseSecretKey decrypts first and compares the
 * checksum after, while FormatSecretKey computes the checksum first and encrypts last, because the
 * checksum covers the plain key and is itself encrypted. Failures are thrown as bad_input.
 */
#include "secret_key.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "base64.h"
#include "publish_error.h"

namespace {

// The layout of a minisign secret key, after base64: algorithm names, the key derivation's
// salt and limits, then the key id, the 64-byte secret key (seed and public key) and a
// checksum, the last three encrypted together.
constexpr std::size_t kKeyBytes = 158;
constexpr std::size_t kSaltAt = 6, kSaltBytes = 32;
constexpr std::size_t kOpsLimitAt = 38, kMemLimitAt = 46;
// Within these 104 bytes the key id is at 0, the seed at 8, the public key at 40 and the checksum
// at 72. They end the record: 54 + 104 = 158.
constexpr std::size_t kSecretAt = 54, kSecretBytes = 104;
// What minisign asks of scrypt for a new key ("sensitive" limits).
constexpr std::uint64_t kOpsLimit = 33554432;
constexpr std::uint64_t kMemLimit = 1073741824;
constexpr const char* kComment = "untrusted comment: minisign encrypted secret key\n";

// Reads the lowest byte first whatever the host's byte order: 00 00 00 02 followed by four zero
// bytes gives 33554432.
std::uint64_t load_le64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void store_le64(unsigned char* bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// scrypt's parameters from minisign's limits, chosen the way libsodium chooses them.
struct ScryptParameters {
  unsigned log2_n;
  std::uint32_t r;
  std::uint32_t p;
};

// N is the largest power of two that the tighter limit allows. For the limits of a new key, max_n
// is 1073741824 / 1024 = 2^20, so log2_n stops at 20; max_rp is then 8388608 / 2^20 = 8, which
// with r = 8 gives p = 1. A change here would derive another stream and make existing keys
// unreadable.
ScryptParameters scrypt_parameters(std::uint64_t ops_limit, std::uint64_t mem_limit) {
  ScryptParameters parameters{1, 8, 1};
  ops_limit = std::max<std::uint64_t>(ops_limit, 32768);
  const std::uint64_t max_n = ops_limit < mem_limit / 32 ? ops_limit / (parameters.r * 4)
                                                         : mem_limit / (parameters.r * 128);
  while (parameters.log2_n < 63 && (std::uint64_t{1} << parameters.log2_n) <= max_n / 2) {
    ++parameters.log2_n;
  }
  if (ops_limit >= mem_limit / 32) {
    std::uint64_t max_rp = (ops_limit / 4) / (std::uint64_t{1} << parameters.log2_n);
    // The cap keeps the value within 32 bits for the cast below, and the max keeps p from becoming
    // zero.
    max_rp = std::min<std::uint64_t>(max_rp, 0x3fffffff);
    parameters.p = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(max_rp) / parameters.r);
  }
  return parameters;
}

// XORs the secret part with a stream derived from password and salt, so the same call both
// encrypts and decrypts. It throws before changing secret.
void apply_password(unsigned char* secret, const std::string& password, const unsigned char* salt,
                    std::uint64_t ops_limit, std::uint64_t mem_limit) {
  const ScryptParameters parameters = scrypt_parameters(ops_limit, mem_limit);
  // When parsing, the limits come from the key file, so they are bounded before scrypt allocates:
  // with r = 8, a log2_n of 22 already takes 128 * 8 * 2^22 bytes, or 4 GiB.
  if (parameters.log2_n > 22) throw bad_input("the secret key asks for more memory than allowed");
  unsigned char stream[kSecretBytes];
  if (!scrypt(password, std::string_view(reinterpret_cast<const char*>(salt), kSaltBytes),
              parameters.log2_n, parameters.r, parameters.p, stream, sizeof stream)) {
    throw bad_input("could not derive a key from the password (out of memory?)");
  }
  for (std::size_t i = 0; i < kSecretBytes; ++i) secret[i] ^= stream[i];
  sodium_memzero(stream, sizeof stream);
}

// BLAKE2b-256 over the algorithm, key id and secret key: tells a wrong password.
void checksum(const unsigned char* key_bytes, unsigned char* out) {
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  crypto_generichash_update(&state, key_bytes, 2);
  // The 72 bytes must be in plain form here; the salt, the limits and the derivation name are not
  // covered.
  crypto_generichash_update(&state, key_bytes + kSecretAt, 8 + 64);
  crypto_generichash_final(&state, out, 32);
}

std::string base64_line(const std::string& file_text) {
  std::size_t start = 0;
  if (file_text.rfind("untrusted comment:", 0) == 0) {
    start = file_text.find('\n');
    if (start == std::string::npos) throw bad_input("the secret key file has no key line");
    ++start;
  }
  // Without a final newline find returns npos, and the huge count is cut at the end of the text.
  std::string line = file_text.substr(start, file_text.find('\n', start) - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string decode_key(const std::string& file_text) {
  std::optional<std::string> bytes = decode_base64(base64_line(file_text));
  // The exact length is what keeps the fixed offsets used by the callers in range. Bytes 2 and 3,
  // the key derivation, are left for them to judge.
  if (!bytes || bytes->size() != kKeyBytes || bytes->compare(0, 2, "Ed") != 0 ||
      bytes->compare(4, 2, "B2") != 0) {
    throw bad_input("not a minisign Ed25519 secret key");
  }
  return *bytes;
}

}  // namespace

MinisignSecretKey GenerateSecretKey() {
  MinisignSecretKey key;
  // The key id is random too, not derived from the key.
  if (!random_bytes(key.seed.data(), key.seed.size()) ||
      !random_bytes(key.key_id.data(), key.key_id.size())) {
    throw bad_input("the system's random source failed");
  }
  auto public_key = ed25519_public_key(key.seed);
  if (!public_key) throw bad_input("could not make an Ed25519 key pair");
  key.public_key = *public_key;
  return key;
}

bool IsEncryptedSecretKey(const std::string& file_text) {
  std::string bytes = decode_key(file_text);
  const bool is_encrypted = bytes.compare(2, 2, "Sc") == 0;
  sodium_memzero(bytes.data(), bytes.size());
  return is_encrypted;
}

MinisignSecretKey ParseSecretKey(const std::string& file_text,
                                 const std::function<std::string()>& ask_password) {
  std::string bytes = decode_key(file_text);
  auto* raw = reinterpret_cast<unsigned char*>(bytes.data());
  const bool is_encrypted = bytes.compare(2, 2, "Sc") == 0;
  // Two zero bytes mean an unencrypted key. They are built as a std::string because a literal of
  // zeros would be read as an empty C string.
  if (!is_encrypted && bytes.compare(2, 2, std::string(2, '\0')) != 0) {
    throw bad_input("the secret key uses an unknown key derivation");
  }
  if (is_encrypted) {
    apply_password(raw + kSecretAt, ask_password(), raw + kSaltAt, load_le64(raw + kOpsLimitAt),
                   load_le64(raw + kMemLimitAt));
    unsigned char expected[32];
    checksum(raw, expected);
    // A wrong password still decrypts, only to noise, so this comparison is what detects it.
    const bool is_right = sodium_memcmp(expected, raw + kSecretAt + 72, 32) == 0;
    if (!is_right) {
      sodium_memzero(bytes.data(), bytes.size());
      throw bad_input("wrong password for that secret key");
    }
  }
  MinisignSecretKey key;
  std::memcpy(key.key_id.data(), raw + kSecretAt, 8);
  std::memcpy(key.seed.data(), raw + kSecretAt + 8, 32);
  std::memcpy(key.public_key.data(), raw + kSecretAt + 40, 32);
  sodium_memzero(bytes.data(), bytes.size());
  // The public key is derived again from the seed, so a stored half that does not belong to it is
  // refused, encrypted or not.
  auto derived = ed25519_public_key(key.seed);
  if (!derived || *derived != key.public_key) throw bad_input("the secret key is damaged");
  return key;
}

std::string FormatSecretKey(const MinisignSecretKey& key,
                            const std::optional<std::string>& password) {
  // Zero filling leaves the derivation name, salt and limits at zero when no password is given,
  // which ParseSecretKey takes as unencrypted.
  std::string bytes(kKeyBytes, '\0');
  auto* raw = reinterpret_cast<unsigned char*>(bytes.data());
  std::memcpy(raw, "Ed", 2);
  std::memcpy(raw + 4, "B2", 2);
  std::memcpy(raw + kSecretAt, key.key_id.data(), 8);
  std::memcpy(raw + kSecretAt + 8, key.seed.data(), 32);
  std::memcpy(raw + kSecretAt + 40, key.public_key.data(), 32);
  checksum(raw, raw + kSecretAt + 72);
  if (password) {
    std::memcpy(raw + 2, "Sc", 2);
    // A fresh salt on each call makes the same key and password give a different file each time.
    if (!random_bytes(raw + kSaltAt, kSaltBytes))
      throw bad_input("the system's random source failed");
    store_le64(raw + kOpsLimitAt, kOpsLimit);
    store_le64(raw + kMemLimitAt, kMemLimit);
    // This must stay after the checksum is written, since it encrypts the checksum along with the
    // key.
    apply_password(raw + kSecretAt, *password, raw + kSaltAt, kOpsLimit, kMemLimit);
  }
  std::string text = kComment + encode_base64(bytes) + "\n";
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}
