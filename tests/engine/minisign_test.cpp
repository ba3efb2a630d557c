#include "minisign.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "test_support.h"

namespace {

// Signatures made by the stock minisign command, so that our reading of the format is checked
// against a peer that we did not write.
class MinisignTest : public ::testing::Test {
 protected:
  std::string signed_file(const std::string& content, bool legacy = false) {
    write_text(folder / "update.txt", content);
    sign_with_minisign(folder / "update.txt", legacy);
    return read_text(folder / "update.txt.minisig");
  }
  MinisignPublicKey key() { return *ParseMinisignPublicKey(TEST_PUBLIC_KEY); }
  TempFolder folder;
};

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheFile) {
  for (bool legacy : {false, true}) {
    auto signature = ParseMinisignSignature(signed_file("[update]\nversion=1\n", legacy));
    ASSERT_TRUE(signature) << legacy;
    EXPECT_EQ(signature->is_prehashed, !legacy);
    EXPECT_EQ(CheckMinisignSignature(key(), *signature, "[update]\nversion=1\n"), std::nullopt);
  }
}

TEST_F(MinisignTest, RefusesATamperedFileOrComment) {
  auto signature = ParseMinisignSignature(signed_file("[update]\nversion=1\n"));
  ASSERT_TRUE(signature);
  EXPECT_TRUE(CheckMinisignSignature(key(), *signature, "[update]\nversion=2\n"));
  signature->trusted_comment += " changed";
  EXPECT_TRUE(CheckMinisignSignature(key(), *signature, "[update]\nversion=1\n"));
}

TEST_F(MinisignTest, RefusesAnotherKey) {
  auto signature = ParseMinisignSignature(signed_file("x"));
  ASSERT_TRUE(signature);
  MinisignPublicKey other = key();
  other.key[0] ^= 1;
  EXPECT_TRUE(CheckMinisignSignature(other, *signature, "x")) << "same id, other key";
  other = key();
  other.key_id[0] ^= 1;
  auto why = CheckMinisignSignature(other, *signature, "x");
  ASSERT_TRUE(why);
  EXPECT_NE(why->find("key"), std::string::npos);
}

TEST_F(MinisignTest, ParsesKeysAsLineOrFile) {
  ASSERT_TRUE(ParseMinisignPublicKey(TEST_PUBLIC_KEY));
  const std::string file = FormatMinisignPublicKey(key());
  auto from_file = ParseMinisignPublicKey(file);
  ASSERT_TRUE(from_file);
  EXPECT_EQ(from_file->key, key().key);
  EXPECT_EQ(MinisignPublicKeyLine(key()), TEST_PUBLIC_KEY);
}

TEST_F(MinisignTest, MalformedInputIsRefused) {
  const std::string good = signed_file("x");
  const auto lines = [&] {
    std::vector<std::string> result;
    std::size_t start = 0, end;
    while ((end = good.find('\n', start)) != std::string::npos) {
      result.push_back(good.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }();
  ASSERT_EQ(lines.size(), 4u);
  const std::string bad_signatures[] = {
      "",
      "<html>not found</html>",
      lines[0] + "\n" + lines[1] + "\n",
      lines[0] + "\n" + lines[1] + "=\n" + lines[2] + "\n" + lines[3] + "\n",
      lines[0] + "\n" + lines[1] + "\ncomment: x\n" + lines[3] + "\n",
      lines[0] + "\n" + encode_base64("Xx" + std::string(72, 'a')) + "\n" + lines[2] + "\n" +
          lines[3],
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\nextra\n",
      std::string(20000, 'a'),
      // A comment ending in \r, which could not be written back as signed.
      lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\r\r\n" + lines[3] + "\n",
  };
  for (const std::string& text : bad_signatures) EXPECT_FALSE(ParseMinisignSignature(text)) << text;
  for (const char* bad_key : {"", "RW", "RWxyz", "untrusted comment: x", "RW!!"}) {
    EXPECT_FALSE(ParseMinisignPublicKey(bad_key)) << bad_key;
  }
  EXPECT_TRUE(
      ParseMinisignSignature(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3]));
}

TEST(Base64Test, RoundTripsAndRefusesNonCanonicalText) {
  for (std::string bytes : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  }
  EXPECT_EQ(encode_base64("foobar"), "Zm9vYmFy");
  for (const char* bad : {"Zm9", "Zm9v!", "Zg=a", "Zh==", "=Zg="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

}  // namespace
