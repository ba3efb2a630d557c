/*
 * Checks the hashing, signing, key derivation and random functions against fixed answers. Results
 * are turned into lowercase hex by one helper, so that a mismatch prints readably, and the Ed25519
 * seed is read from hex by the other. Signing is followed through as a chain: the seed gives the
 * public key and the signature, and both then go into verification.
 */
#include "crypto.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

template <typename Bytes>
std::string hex(const Bytes& bytes) {
  std::string text;
  char pair[3];
  for (auto byte : bytes) {
    // The cast to an unsigned byte matters where the bytes are chars: a signed char holding e3
    // would widen to ffffffe3, and the three-byte buffer would keep just "ff".
    std::snprintf(pair, sizeof pair, "%02x",
                  static_cast<unsigned>(static_cast<std::uint8_t>(byte)));
    text += pair;
  }
  return text;
}

// The text must hold at least 2 * N digits, or substr or stoi throws. Two digits make a byte:
// "4ccd" gives 76, then 205.
template <std::size_t N>
std::array<std::uint8_t, N> from_hex(const std::string& text) {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i)
    bytes[i] = static_cast<std::uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

TEST(CryptoTest, Sha256FromTheSystemMatchesKnownDigests) {
  EXPECT_EQ(hex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Streamed in pieces, reset and used again, as a download hashes its file.
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  // These bytes must not count: if reset left them in, the digest below would differ.
  digest.update("garbage", 7);
  digest.reset();
  const std::string million(1000000, 'a');
  // 4096 does not divide a million, so the last of the 245 pieces has 576 bytes.
  for (std::size_t at = 0; at < million.size(); at += 4096) {
    digest.update(million.data() + at, std::min<std::size_t>(4096, million.size() - at));
  }
  std::size_t size = 0;
  const auto full = digest.finish(&size);
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(hex(std::string(full.begin(), full.begin() + 32)),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(CryptoTest, Blake2b512MatchesKnownDigest) {
  EXPECT_EQ(hex(blake2b_512("abc")),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// RFC 8032, test 2: a one-byte message.
TEST(CryptoTest, Ed25519SignsAndVerifiesTheRfcVector) {
  const auto seed =
      from_hex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
  const std::string message = "\x72";
  const auto public_key = ed25519_public_key(seed);
  ASSERT_TRUE(public_key);
  EXPECT_EQ(hex(*public_key), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const auto signature = ed25519_sign(seed, message);
  ASSERT_TRUE(signature);
  EXPECT_EQ(hex(*signature),
            "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
            "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(ed25519_verify(*public_key, message, *signature));
  Ed25519Signature altered = *signature;
  // One flipped bit, 82 to 83 in that byte, must be enough to fail the check.
  altered[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(*public_key, message, altered));
  EXPECT_FALSE(ed25519_verify(*public_key, "\x73", *signature));
}

// RFC 7914, section 12, the second vector.
TEST(CryptoTest, ScryptMatchesTheRfcVector) {
  std::array<std::uint8_t, 64> out{};
  // The cost is given as an exponent: 10 stands for the vector's N of 1024.
  ASSERT_TRUE(scrypt("password", "NaCl", 10, 8, 16, out.data(), out.size()));
  EXPECT_EQ(hex(out),
            "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162"
            "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640");
}

TEST(CryptoTest, RandomBytesDiffer) {
  std::array<std::uint8_t, 32> first{}, second{};
  ASSERT_TRUE(random_bytes(first.data(), first.size()));
  ASSERT_TRUE(random_bytes(second.data(), second.size()));
  // Both arrays start as zeros, so a generator that reports success without writing fails here
  // too.
  EXPECT_NE(first, second);
}

}  // namespace
