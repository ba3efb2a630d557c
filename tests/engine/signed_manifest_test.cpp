#include "signed_manifest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kManifest = "[update]\nversion=2\nfiles=a.txt\n";
const std::string kSignature =
    "untrusted comment: x\nRUQ...\ntrusted comment: timestamp:1 file:update.txt\nabc\n";

TEST(SignedManifestTest, WrittenFileReadsBackAsItsTwoParts) {
  const std::string bytes = FormatSignedManifest(kManifest, kSignature);
  EXPECT_EQ(bytes,
            "freshen signed 1 " + std::to_string(kManifest.size()) + "\n" + kManifest + kSignature);
  const Result<SignedManifest> parsed = ParseSignedManifest(bytes);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed.value().manifest, kManifest);
  EXPECT_EQ(parsed.value().signature, kSignature);
}

TEST(SignedManifestTest, PartsAtTheUpdatersLimitsAreRead) {
  const std::string manifest(kMaxManifestBytes, 'm');
  const std::string signature(kMaxSignatureBytes, 's');
  const Result<SignedManifest> parsed =
      ParseSignedManifest(FormatSignedManifest(manifest, signature));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed.value().manifest, manifest);
  EXPECT_EQ(parsed.value().signature, signature);
}

struct Malformed {
  const char* what;
  std::string bytes;
  const char* reason;
};

TEST(SignedManifestTest, AnythingNotExactlyAsWrittenIsRefused) {
  const std::string length = std::to_string(kManifest.size());
  const std::string body = kManifest + kSignature;
  const Malformed cases[] = {
      {"empty", "", "does not start with"},
      {"another format", "freshen signed 2 " + length + "\n" + body, "does not start with"},
      {"header in capitals", "FRESHEN SIGNED 1 " + length + "\n" + body, "does not start with"},
      {"two spaces", "freshen signed 1  " + length + "\n" + body, "not a number"},
      {"no line end", "freshen signed 1 " + length, "does not end in"},
      {"carriage return", "freshen signed 1 " + length + "\r\n" + body, "not a number"},
      {"no length", "freshen signed 1 \n" + body, "does not end in"},
      {"leading zero", "freshen signed 1 0" + length + "\n" + body, "leading zeros"},
      {"zero", "freshen signed 1 0\n" + body, "leading zeros"},
      {"plus sign", "freshen signed 1 +" + length + "\n" + body, "not a number"},
      {"minus sign", "freshen signed 1 -" + length + "\n" + body, "not a number"},
      {"hex", "freshen signed 1 0x1f\n" + body, "leading zeros"},
      {"trailing blank", "freshen signed 1 " + length + " \n" + body, "not a number"},
      {"huge length", "freshen signed 1 99999999999999999999\n" + body, "does not end in"},
      {"past the manifest limit",
       "freshen signed 1 " + std::to_string(kMaxManifestBytes + 1) + "\n" +
           std::string(kMaxManifestBytes + 1, 'm') + kSignature,
       "longer than the updater's limit of 1048576"},
      {"length past the end", "freshen signed 1 " + std::to_string(body.size() + 1) + "\n" + body,
       "shorter than"},
      {"no signature", "freshen signed 1 " + std::to_string(body.size()) + "\n" + body,
       "shorter than"},
      {"signature too long",
       "freshen signed 1 " + length + "\n" + kManifest + std::string(kMaxSignatureBytes + 1, 's'),
       "signature is longer"},
  };
  for (const Malformed& malformed : cases) {
    const Result<SignedManifest> parsed = ParseSignedManifest(malformed.bytes);
    ASSERT_FALSE(parsed) << malformed.what;
    EXPECT_NE(parsed.error().message.find(malformed.reason), std::string::npos)
        << malformed.what << ": " << parsed.error().message;
    EXPECT_EQ(parsed.error().message.rfind("update.signed: ", 0), 0u) << malformed.what;
  }
}

TEST(SignedManifestTest, LengthDecidesWhereTheSignatureStarts) {
  // A shorter length leaves the manifest's tail to the signature: read, but the manifest then
  // differs from update.txt and its signature fails, which is the check's job.
  const Result<SignedManifest> parsed =
      ParseSignedManifest("freshen signed 1 3\n" + kManifest + kSignature);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().manifest, kManifest.substr(0, 3));
  EXPECT_EQ(parsed.value().signature, kManifest.substr(3) + kSignature);
}

}  // namespace
