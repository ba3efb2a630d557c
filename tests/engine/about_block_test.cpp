/*
 * Pins the text block that carries the updater's settings, in both directions: FormatAboutBlock()
 * writes it, ParseAboutBlock() reads it from its begin marker, and FindAboutBlock() locates it
 * among other bytes first. kBlock is the expected text for kSettings, and the refusal cases are
 * made by editing one part of it. Because kBlock opens with the newline that frames the marker,
 * tests drop that first character before they parse it directly.
 */
#include "about_block.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "update_settings.h"

namespace {

// Two public keys as minisign writes them (public halves only).
constexpr std::string_view kKeyA = "RWTTM+fWBGD9/ux38Q7mh6OZ52eVt0jqNq0tL4kmzrZ8DvQnauZ09WhL";
constexpr std::string_view kKeyB = "RWQf7r7FCEFR4Ft5Cb+YmS5WVrz+VHpBMi2aytxf6fETFLeA5JWUIefo";

// The key list has blanks at its start and around the comma on purpose: kBlock shows that they
// must not reach the key lines.
constexpr AboutSettings kSettings{"2.4.1",
                                  "https://updates.example.com/app/",
                                  " RWTTM+fWBGD9/ux38Q7mh6OZ52eVt0jqNq0tL4kmzrZ8DvQnauZ09WhL , "
                                  "RWQf7r7FCEFR4Ft5Cb+YmS5WVrz+VHpBMi2aytxf6fETFLeA5JWUIefo",
                                  "程序.exe",
                                  true,
                                  500000};

// The format is what other builds of the publisher and the updater read: it is pinned here.
const std::string kBlock = std::string("\nFRESHEN-ABOUT-BEGIN\n") +
                           "format=1\n"
                           "version=2.4.1\n"
                           "url=https://updates.example.com/app/\n"
                           "key=" +
                           std::string(kKeyA) + "\n" + "key=" + std::string(kKeyB) + "\n" +
                           "main_program=程序.exe\n"
                           "launch_when_current=on\n"
                           "download_rate_limit=500000\n"
                           "FRESHEN-ABOUT-END\n";

// Turns parsed keys back into their text form, so a comparison covers the entire key and the order
// of the keys.
std::vector<std::string> key_lines(const UpdaterAbout& about) {
  std::vector<std::string> lines;
  for (const MinisignPublicKey& key : about.trusted_keys)
    lines.push_back(MinisignPublicKeyLine(key));
  return lines;
}

// Changes the first occurrence only. If the text is absent, the result no longer starts with the
// begin marker, so the refusal test stops at its first assertion instead of trying an unedited
// block.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "no " + from + " in the block";
  return text.replace(at, from.size(), to);
}

TEST(AboutBlockTest, WritesTheFixedFormatAndReadsItBack) {
  EXPECT_EQ(FormatAboutBlock(kSettings), kBlock);
  const Result<UpdaterAbout> about = ParseAboutBlock(std::string_view(kBlock).substr(1));
  ASSERT_TRUE(about) << about.error().message;
  EXPECT_EQ(about.value().version, "2.4.1");
  EXPECT_EQ(about.value().base_urls, std::vector<std::string>{"https://updates.example.com/app/"});
  EXPECT_EQ(key_lines(about.value()),
            (std::vector<std::string>{std::string(kKeyA), std::string(kKeyB)}));
  EXPECT_EQ(about.value().main_program, "程序.exe");
  EXPECT_TRUE(about.value().launch_when_current);
  EXPECT_EQ(about.value().download_rate_limit, 500000u);
  // The IDs come in the order of the key lines, joined by a comma and a blank.
  EXPECT_EQ(JoinKeyIds(about.value()), FormatKeyId(ParseMinisignPublicKey(kKeyA)->key_id) + ", " +
                                           FormatKeyId(ParseMinisignPublicKey(kKeyB)->key_id));
}

// Mirrors are one url line each, in the order they are tried, as the keys are key lines.
TEST(AboutBlockTest, WritesEachMirrorOnALineOfItsOwn) {
  AboutSettings settings = kSettings;
  // The blanks around the comma must not end up in the url lines. JoinBaseUrls() below joins with
  // a comma and one blank, whatever spacing the setting had.
  settings.base_urls = "https://updates.example.com/app/ , http://127.0.0.1:8080/app/";
  const std::string block = FormatAboutBlock(settings);
  EXPECT_EQ(block, replaced(kBlock, "url=https://updates.example.com/app/\n",
                            "url=https://updates.example.com/app/\n"
                            "url=http://127.0.0.1:8080/app/\n"));
  const Result<UpdaterAbout> about = ParseAboutBlock(std::string_view(block).substr(1));
  ASSERT_TRUE(about) << about.error().message;
  EXPECT_EQ(about.value().base_urls, (std::vector<std::string>{"https://updates.example.com/app/",
                                                               "http://127.0.0.1:8080/app/"}));
  EXPECT_EQ(JoinBaseUrls(about.value().base_urls),
            "https://updates.example.com/app/, http://127.0.0.1:8080/app/");
}

TEST(AboutBlockTest, DescribesEachSettingUnderItsBuildName) {
  const Result<UpdaterAbout> about = ParseAboutBlock(std::string_view(kBlock).substr(1));
  ASSERT_TRUE(about);
  const std::string id_a = FormatKeyId(ParseMinisignPublicKey(kKeyA)->key_id);
  const std::string id_b = FormatKeyId(ParseMinisignPublicKey(kKeyB)->key_id);
  // Labels are the build setting names rather than the block's own keys, on becomes ON, and each
  // key gets a line with both its ID and its full text.
  EXPECT_EQ(DescribeAbout(about.value()),
            "freshen 2.4.1\n"
            "UPDATE_BASE_URL: https://updates.example.com/app/\n"
            "UPDATE_PUBLIC_KEY: key ID " +
                id_a + " (" + std::string(kKeyA) + ")\n" + "UPDATE_PUBLIC_KEY: key ID " + id_b +
                " (" + std::string(kKeyB) + ")\n" +
                "MAIN_PROGRAM: 程序.exe\n"
                "LAUNCH_WHEN_CURRENT: ON\n"
                "DOWNLOAD_RATE_LIMIT: 500000 bytes a second\n");
}

// The block the updater carries is made from the very values it runs with.
TEST(AboutBlockTest, BuiltInBlockHoldsTheBuildSettings) {
  // Goes through the search rather than straight to the parser, so the built-in block must also
  // have the framing that FindAboutBlock() looks for.
  const Result<std::optional<UpdaterAbout>> found = FindAboutBlock(BuiltInAboutBlock());
  ASSERT_TRUE(found) << found.error().message;
  // The Result tells whether the search failed, the optional inside it whether a block was there;
  // both need checking before the value is used.
  ASSERT_TRUE(found.value());
  const UpdaterAbout& about = *found.value();
  EXPECT_EQ(about.version, build_settings::kVersion);
  // Expects the build setting to hold one URL; a list of mirrors would be parsed into several
  // entries.
  EXPECT_EQ(about.base_urls, std::vector<std::string>{build_settings::kUpdateBaseUrl});
  // Rebuilds the setting with bare commas, so the comparison holds only if kUpdatePublicKey is
  // written without blanks.
  std::string keys;
  for (const std::string& line : key_lines(about)) keys += (keys.empty() ? "" : ",") + line;
  EXPECT_EQ(keys, build_settings::kUpdatePublicKey);
  EXPECT_EQ(about.main_program, build_settings::kMainProgram);
  EXPECT_EQ(about.launch_when_current, build_settings::kLaunchWhenCurrent);
  EXPECT_EQ(about.download_rate_limit, build_settings::kDownloadRateLimit);
}

TEST(AboutBlockTest, RefusesEveryBreakOfTheFormatNamingTheLine) {
  const std::string url_line = "url=https://updates.example.com/app/\n";
  std::string seventeen_keys;
  // Takes the place of the first key line while the second stays, which makes 18 key lines against
  // a limit of 16.
  for (int i = 0; i < 17; ++i) seventeen_keys += "key=" + std::string(kKeyA) + "\n";
  const struct {
    const char* what;
    std::string block;
    // Only a part of the message has to match, so a case may leave out the line number or the
    // quoted value.
    const char* message;
  } cases[] = {
      {"another format", replaced(kBlock, "format=1", "format=2"),
       "line 2: format \"2\", and this build reads format 1"},
      {"no format line", replaced(kBlock, "format=1\n", ""), "line 2: expected format=..."},
      {"lines out of order", replaced(kBlock, "format=1\nversion=2.4.1", "version=2.4.1\nformat=1"),
       "line 2: expected format=..., found \"version=2.4.1\""},
      {"an unknown line", replaced(kBlock, "main_program=", "colour=red\nmain_program="),
       "line 7: expected main_program=..., found \"colour=red\""},
      {"an empty value", replaced(kBlock, "version=2.4.1", "version="), "line 3: version is empty"},
      {"a blank in the version", replaced(kBlock, "version=2.4.1", "version=2.4 1"),
       "line 3: version \"2.4 1\""},
      {"no url", replaced(kBlock, url_line, ""), "line 4: expected url=..."},
      {"a url of another scheme", replaced(kBlock, "url=https://", "url=ftp://"),
       "line 4: url \"ftp://updates.example.com/app/\" is not an absolute http or https URL"},
      {"a url without its last slash", replaced(kBlock, "app/\n", "app\n"),
       "is not an absolute http or https URL ending in '/'"},
      {"a url without a host", replaced(kBlock, "https://updates.example.com/app/", "https:///"),
       "is not an absolute"},
      {"a url with a blank", replaced(kBlock, "example.com/app/", "example.com/a p/"),
       "is not an absolute"},
      {"two urls in one line", replaced(kBlock, "example.com/app/", "example,com/app/"),
       "holds a comma, which separates mirrors"},
      {"a key that is not one", replaced(kBlock, std::string(kKeyA), "RWnotakey"),
       "line 5: key \"RWnotakey\" is not a minisign public key line"},
      {"a key with something after it",
       replaced(kBlock, std::string(kKeyA) + "\n", std::string(kKeyA) + " \n"),
       "is not a minisign public key line"},
      {"no key",
       replaced(replaced(kBlock, "key=" + std::string(kKeyA) + "\n", ""),
                "key=" + std::string(kKeyB) + "\n", ""),
       "line 5: expected key=..., found \"main_program=程序.exe\""},
      {"seventeen keys", replaced(kBlock, "key=" + std::string(kKeyA) + "\n", seventeen_keys),
       "more than 16 key lines"},
      {"a program in a folder", replaced(kBlock, "程序.exe", "bin/main"),
       "main_program \"bin/main\" is not a plain file name"},
      {"a program with a control character", replaced(kBlock, "程序.exe", "ma\tin"),
       "main_program \"ma?in\" is not a plain file name"},
      {"launch neither on nor off", replaced(kBlock, "current=on", "current=yes"),
       "launch_when_current \"yes\" is not on or off"},
      {"a rate with a leading zero", replaced(kBlock, "limit=500000", "limit=0500000"),
       "download_rate_limit \"0500000\" is not a whole number"},
      {"a rate that is not a number", replaced(kBlock, "limit=500000", "limit=5e5"),
       "is not a whole number"},
      {"a rate past 18 digits", replaced(kBlock, "limit=500000", "limit=1000000000000000000"),
       "is not a whole number"},
      {"something before the end",
       replaced(kBlock, "FRESHEN-ABOUT-END", "extra=1\nFRESHEN-ABOUT-END"),
       "line 10: expected FRESHEN-ABOUT-END, found \"extra=1\""},
      {"no end marker", replaced(kBlock, "FRESHEN-ABOUT-END\n", "FRESHEN-ABOUT-END"),
       "no FRESHEN-ABOUT-END line within 16384 bytes"},
      {"a value past its limit",
       replaced(kBlock, "main_program=程序.exe", "main_program=" + std::string(1025, 'm')),
       "main_program is empty or longer than 1024 bytes"},
      {"an end too far away",
       replaced(kBlock, "FRESHEN-ABOUT-END\n", std::string(20000, 'x') + "\nFRESHEN-ABOUT-END\n"),
       "within 16384 bytes"},
  };
  for (const auto& c : cases) {
    // Guards the table itself: an edit that found nothing to replace fails here and cannot pass as
    // a refusal.
    ASSERT_EQ(c.block.rfind("\nFRESHEN-ABOUT-BEGIN\n", 0), 0u) << c.what << ": " << c.block;
    const Result<UpdaterAbout> about = ParseAboutBlock(std::string_view(c.block).substr(1));
    ASSERT_FALSE(about) << c.what;
    EXPECT_NE(about.error().message.find(c.message), std::string::npos)
        << c.what << ": " << about.error().message;
    // Found among an executable's bytes, the same block is refused, not passed over.
    const Result<std::optional<UpdaterAbout>> found = FindAboutBlock(
        "\x7f"
        "ELF\0\0" +
        c.block);
    EXPECT_FALSE(found) << c.what;
  }
}

TEST(AboutBlockTest, FindsTheOneBlockFramedByNewlinesAmongOtherBytes) {
  // The length of 8 is given because a plain C string would end at the first zero byte. "\x7f"
  // stands apart since the E that follows would otherwise be read as another hex digit. The marker
  // after these bytes has no newline on either side, so it must not count as a block.
  const std::string binary_before = std::string(
                                        "\x7f"
                                        "ELF\x02\x01\0\0",
                                        8) +
                                    "FRESHEN-ABOUT-BEGIN";
  // The 20 bytes are the 19 of the marker and one zero byte, as a program that searches for the
  // marker would itself hold it.
  const std::string searcher_copy = std::string("FRESHEN-ABOUT-BEGIN\0", 20);
  // Puts one real block between decoys. The last decoy does have a newline before it, but the data
  // ends right after the marker, so it must not be reported as a second block.
  const std::string found_text = binary_before + std::string(3, '\0') + searcher_copy + kBlock +
                                 std::string("\0\x90\x90", 3) + "x\nFRESHEN-ABOUT-BEGIN";
  const Result<std::optional<UpdaterAbout>> found = FindAboutBlock(found_text);
  ASSERT_TRUE(found) << found.error().message;
  ASSERT_TRUE(found.value());
  EXPECT_EQ(found.value()->version, "2.4.1");

  // Finding no block is a success with an empty optional, not an error, even though the marker
  // text occurs twice.
  const Result<std::optional<UpdaterAbout>> none = FindAboutBlock(binary_before + searcher_copy);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none.value());

  // Positions are those of the marker, not of the newline before it: "ab" takes bytes 0 and 1, the
  // newline byte 2, and the first marker starts at byte 3.
  const std::string twice = "ab" + kBlock + "cd" + kBlock;
  const Result<std::optional<UpdaterAbout>> two = FindAboutBlock(twice);
  ASSERT_FALSE(two);
  // rfind() gives the start of the last marker, which is the second block's. Even two identical
  // blocks are refused rather than the first being used.
  const std::string second_at = std::to_string(twice.rfind("FRESHEN-ABOUT-BEGIN"));
  EXPECT_EQ(two.error().message, "the settings block at byte " + second_at +
                                     " is a second one, after the one at byte 3: which one the "
                                     "updater uses is unknown");
}

}  // namespace
