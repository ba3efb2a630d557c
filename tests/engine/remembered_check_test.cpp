#include "remembered_check.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(RememberedCheckTest, KeepsTheObjectByteForByteWithItsValidatorAndSource) {
  TempFolder folder;
  // Bytes that look like the file's own lines must not confuse the reader.
  const RememberedCheck kept{
      SourceOfUrl("https://user:secret@example.com/app/update.signed"), "\"5f3-1a\"",
      "freshen signed 1 3\nabc\nvalidator x\n" + std::string(1, '\0') + "\xff"};
  ASSERT_TRUE(RememberCheck(folder / "freshen.check", kept));
  const std::optional<RememberedCheck> read = ReadRememberedCheck(folder / "freshen.check");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->source, kept.source);
  EXPECT_EQ(read->validator, kept.validator);
  EXPECT_EQ(read->signed_manifest, kept.signed_manifest);
  EXPECT_EQ(read_text(folder / "freshen.check").find("secret"), std::string::npos)
      << "the URL's password is kept in the clear";
  EXPECT_NE(SourceOfUrl("https://a.example/"), SourceOfUrl("https://b.example/"));
}

TEST(RememberedCheckTest, AnythingElseIsNoRememberedCheck) {
  TempFolder folder;
  EXPECT_FALSE(ReadRememberedCheck(folder / "absent"));
  for (const char* content : {"", "freshen check 2\nsource a\nvalidator \"x\"\nbytes",
                              "freshen check 1\nvalidator \"x\"\nsource a\nbytes",
                              "freshen check 1\nsource a\nvalidator \nbytes",
                              "freshen check 1\nsource a\nvalidator \"x\"\n",
                              "freshen check 1\nsource a\nvalidator \"x\""}) {
    SCOPED_TRACE(content);
    write_text(folder / "freshen.check", content);
    EXPECT_FALSE(ReadRememberedCheck(folder / "freshen.check"));
  }
  // A validator that would end its line early is not kept.
  EXPECT_FALSE(RememberCheck(folder / "other", {"a", "\"x\"\nsource b", "bytes"}));
  EXPECT_FALSE(RememberCheck(folder / "other", {"a", "", "bytes"}));
  EXPECT_FALSE(path_exists(folder / "other"));
}

}  // namespace
