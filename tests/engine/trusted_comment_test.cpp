#include "trusted_comment.h"

#include <ctime>
#include <limits>

#include <gtest/gtest.h>

#include "minisign.h"
#include "test_support.h"

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct ParseCase {
  const char* name;
  std::string text;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> expires;
};

TEST(TrustedCommentTest, ParsesTimestampAndExpiresAndNothingDoubtful) {
  const ParseCase cases[] = {
      {"stock minisign", "timestamp:1700000000\tfile:update.txt", 1700000000, std::nullopt},
      {"stock minisign, hashed", "timestamp:1700000000\tfile:update.txt\thashed", 1700000000,
       std::nullopt},
      {"with expires", "timestamp:1700000000\tfile:update.txt\texpires:1702592000", 1700000000,
       1702592000},
      {"fields in any order", "expires:9\tfile:a\ttimestamp:5", 5, 9},
      {"largest value", "timestamp:18446744073709551615", kMax, std::nullopt},
      {"leading zeros", "timestamp:007", 7, std::nullopt},
      {"missing timestamp", "file:update.txt\thashed", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
      {"free text", "signed on a Tuesday", std::nullopt, std::nullopt},
      {"empty value", "timestamp:\tfile:a", std::nullopt, std::nullopt},
      {"junk after digits", "timestamp:12abc\texpires:9", std::nullopt, 9},
      {"negative", "timestamp:-5", std::nullopt, std::nullopt},
      {"plus sign", "timestamp:+5", std::nullopt, std::nullopt},
      {"blank before digits", "timestamp: 5", std::nullopt, std::nullopt},
      {"blank after digits", "timestamp:5 ", std::nullopt, std::nullopt},
      {"one past 64 bits", "timestamp:18446744073709551616", std::nullopt, std::nullopt},
      {"far past 64 bits", "timestamp:99999999999999999999999999", std::nullopt, std::nullopt},
      {"duplicate timestamp", "timestamp:5\ttimestamp:5", std::nullopt, std::nullopt},
      {"duplicate expires", "timestamp:5\texpires:9\texpires:10", 5, std::nullopt},
      {"bad then good", "timestamp:x\ttimestamp:5", std::nullopt, std::nullopt},
      {"name case matters", "Timestamp:5", std::nullopt, std::nullopt},
      {"name inside a file name", "timestamp:5\tfile:expires:9", 5, std::nullopt},
      {"blank separator", "timestamp:5 expires:9", std::nullopt, std::nullopt},
  };
  for (const ParseCase& c : cases) {
    const TrustedComment parsed = ParseTrustedComment(c.text);
    EXPECT_EQ(parsed.timestamp, c.timestamp) << c.name;
    EXPECT_EQ(parsed.expires, c.expires) << c.name;
  }
}

// An expiry that cannot be read must not pass for none: a reader refuses the signature.
TEST(TrustedCommentTest, UnreadableExpiresIsToldApartFromNone) {
  const struct {
    const char* text;
    bool is_unreadable;
  } cases[] = {
      {"timestamp:5\tfile:update.txt", false},
      {"timestamp:5\texpires:9", false},
      {"timestamp:5\tfile:expires:9", false},
      {"timestamp:5\texpires:9\texpires:9", true},
      {"timestamp:5\texpires:9\texpires:10", true},
      {"timestamp:5\texpires:soon", true},
      {"timestamp:5\texpires:", true},
      {"timestamp:5\texpires:-1", true},
      {"timestamp:5\texpires:18446744073709551616", true},
      {"timestamp:5\texpires:x\texpires:9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseTrustedComment(c.text).is_expires_unreadable, c.is_unreadable) << c.text;
  }
}

TEST(TrustedCommentTest, FormatsMinisignsFieldsAndReadsBack) {
  EXPECT_EQ(FormatTrustedComment(1700000000, "update.txt", std::nullopt),
            "timestamp:1700000000\tfile:update.txt");
  EXPECT_EQ(FormatTrustedComment(1700000000, "update.txt", 1702592000),
            "timestamp:1700000000\tfile:update.txt\texpires:1702592000");
  for (const std::optional<std::uint64_t> expires :
       {std::optional<std::uint64_t>(), std::optional(kMax)}) {
    const TrustedComment parsed =
        ParseTrustedComment(FormatTrustedComment(kMax - 1, "a b.txt", expires));
    EXPECT_EQ(parsed.timestamp, kMax - 1);
    EXPECT_EQ(parsed.expires, expires);
  }
}

TEST(TrustedCommentTest, ReadsTheTimeOfAStockMinisignSignature) {
  TempFolder folder;
  write_text(folder / "update.txt", "[update]\nversion=1\n");
  const auto before = static_cast<std::uint64_t>(std::time(nullptr));
  sign_with_minisign(folder / "update.txt");
  const auto after = static_cast<std::uint64_t>(std::time(nullptr));
  const auto signature = ParseMinisignSignature(read_text(folder / "update.txt.minisig"));
  ASSERT_TRUE(signature);
  const TrustedComment parsed = ParseTrustedComment(signature->trusted_comment);
  ASSERT_TRUE(parsed.timestamp) << signature->trusted_comment;
  EXPECT_GE(*parsed.timestamp, before);
  EXPECT_LE(*parsed.timestamp, after);
  EXPECT_EQ(parsed.expires, std::nullopt);
}

}  // namespace
