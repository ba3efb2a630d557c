#include "release_names.h"

#include <gtest/gtest.h>

namespace {

using Names = std::vector<std::string>;

// Each case: both kinds' lists, and the name refused followed by the rule's words, or nothing
// when the release can be installed.
struct ReleaseCase {
  const char* what;
  Names program;
  Names patch;
  const char* refused;
};

void expect_cases(const std::vector<ReleaseCase>& cases) {
  for (const ReleaseCase& c : cases) {
    const std::optional<NameProblem> problem = FindReleaseNameProblem(c.program, c.patch);
    if (std::string(c.refused).empty()) {
      EXPECT_EQ(problem.has_value(), false)
          << c.what << ": " << problem->name << ": " << problem->rule;
      continue;
    }
    ASSERT_TRUE(problem.has_value()) << c.what;
    const std::string said = problem->name + ": " + problem->rule;
    EXPECT_EQ(said.rfind(c.refused, 0), 0u) << c.what << ": " << said;
  }
}

TEST(ReleaseNamesTest, NamesThatAreOneFileOnSomeSystemAreRefusedTogether) {
  const char* kCase = "are one name where letter case is ignored, as on Windows";
  const char* kWindows = "are one name on Windows, which drops trailing dots and blanks";
  expect_cases({
      {"distinct names", {"main.exe", "data/level.pak"}, {"maps.dat", "data/sound.dat"}, ""},
      {"one name in both kinds", {"main.exe"}, {"main.exe"}, ""},
      {"one name twice", {"a.txt", "a.txt"}, {}, ""},
      {"letters that only look alike", {"a.txt", "а.txt"}, {}, ""},  // the second 'а' is Cyrillic
      {"dotted capital I and i", {"İ.txt", "i.txt"}, {}, ""},
      {"a doubled separator is one folder", {"a//b", "a/c"}, {}, ""},
      {"ASCII case twins",
       {"README.txt", "readme.txt"},
       {},
       "readme.txt: the name and \"README.txt\" are one name where letter case"},
      {"Unicode case twins", {"a.Ä", "a.ä"}, {}, "a.ä: the name and \"a.Ä\" "},
      {"dotless i upper-cases to I", {"ı.txt", "i.txt"}, {}, "i.txt: the name and \"ı.txt\" "},
      {"dotless i against capital I", {"fıle", "FILE"}, {}, "FILE: the name and \"fıle\" "},
      {"Kelvin sign folds to k", {"\u212A.txt", "k.txt"}, {}, "k.txt: "},
      {"final sigma", {"λς", "ΛΣ"}, {}, "ΛΣ: "},
      {"capital sharp s", {"straße", "STRAẞE"}, {}, "STRAẞE: "},
      {"twins across kinds", {"Data.pak"}, {"data.pak"}, "data.pak: the name and \"Data.pak\" "},
      {"trailing dot", {"a.txt", "a.txt."}, {}, "a.txt.: the name and \"a.txt\" "},
      {"trailing dot on a folder",
       {"data/a", "data./b"},
       {},
       "data./b: its folder \"data.\" and the folder \"data\" of \"data/a\" "},
      {"backslash against slash",
       {"data/a.pak", "data\\a.pak"},
       {},
       "data\\a.pak: the name and \"data/a.pak\" "},
      {"folder spelled in two cases",
       {"Data/a", "data/b"},
       {},
       "data/b: its folder \"data\" and the folder \"Data\" of \"Data/a\" "},
      {"file and folder of one name",
       {"data", "data/a"},
       {},
       "data/a: its folder \"data\" is also listed as a file"},
      {"folder, then a file of its name",
       {"data/a"},
       {"data"},
       "data: the name is listed as a file and is also the folder of \"data/a\""},
      {"file and folder in other cases",
       {"Data"},
       {"data/a"},
       "data/a: its folder \"data\" and \"Data\" "},
  });
  // The rule's words, once for each way two names become one.
  EXPECT_NE(FindReleaseNameProblem({"README.txt", "readme.txt"}, {})->rule.find(kCase),
            std::string::npos);
  EXPECT_NE(FindReleaseNameProblem({"a.txt", "a.txt."}, {})->rule.find(kWindows),
            std::string::npos);
  EXPECT_NE(FindReleaseNameProblem({"a/b", "a\\b"}, {})->rule.find("reads \"\\\" as \"/\""),
            std::string::npos);
}

TEST(ReleaseNamesTest, TheUpdatersOwnNamesAreRefusedInEverySpelling) {
  const char* kRecord = "the name is the updater's own update.ini (its record";
  const char* kPrefix =
      "the name starts with \"freshen.\", which the updater keeps for its own files";
  expect_cases({
      {"record",
       {"main.exe", "update.ini"},
       {},
       "update.ini: the name is the updater's own update.ini"},
      {"record in capitals", {"UPDATE.INI"}, {}, "UPDATE.INI: "},
      {"record with a dotless i", {"update.ını"}, {}, "update.ını: "},
      {"record with a trailing dot", {"update.ini."}, {}, "update.ini.: "},
      {"record in the patch", {"main.exe"}, {"Update.Ini"}, "Update.Ini: "},
      {"record's replacement",
       {"update.ini.new-Ab12Cd"},
       {},
       "update.ini.new-Ab12Cd: the name is one of the updater's own update.ini.new-*"},
      {"manifest copy", {"update.tmp"}, {}, "update.tmp: the name is the updater's own update.tmp"},
      {"a folder at the record",
       {"update.ini/x"},
       {},
       "update.ini/x: its part \"update.ini\" is the updater's own update.ini"},
      {"at the top after a dot",
       {"./Update.Tmp"},
       {},
       "./Update.Tmp: its part \"Update.Tmp\" is the"},
      {"signature copy",
       {"update.tmp.minisig"},
       {},
       "update.tmp.minisig: the name is the updater's own"},
      {"manifest", {"update.txt"}, {}, "update.txt: the name is the updater's own update.txt"},
      {"signature",
       {"UPDATE.TXT.MINISIG"},
       {},
       "UPDATE.TXT.MINISIG: the name is the updater's own"},
      {"updater's file", {"freshen.state"}, {}, "freshen.state: the name starts with \"freshen.\""},
      {"updater's file in another case", {"Freshen.log"}, {}, "Freshen.log: the name starts with"},
      {"updater's file with a long s", {"freſhen.log"}, {}, "freſhen.log: the name starts with"},
      {"updater's prefix below the top",
       {},
       {"data/FRESHEN.x"},
       "data/FRESHEN.x: its part \"FRESHEN.x\" starts with"},
      {"updater below the top",
       {"bin/freshen.exe"},
       {},
       "bin/freshen.exe: its part \"freshen.exe\" starts with"},
      {"the updater itself", {"freshen", "FRESHEN.EXE"}, {}, ""},
      {"fixed names below the top",
       {"data/update.ini", "data/update.tmp", "data/update.txt"},
       {},
       ""},
      {"names that only resemble them",
       {"update.ini.bak", "update.tmpl", "freshener.txt", "freshen"},
       {},
       ""},
  });
  EXPECT_EQ(FindReservedNameRule("update.ini")->rfind(kRecord, 0), 0u);
  EXPECT_EQ(FindReservedNameRule("freshen.lock")->rfind(kPrefix, 0), 0u);
  EXPECT_EQ(FindReservedNameRule("main.exe"), std::nullopt);
}

// Blanks inside a name are fine: the manifest's reader keeps them and URLs carry them
// percent-encoded. Around a name or one of its folders the reader or Windows drops them, and a
// listing shows none, so a name there would read as another.
TEST(ReleaseNamesTest, BlanksInsideANameAreFineAndAroundAnyPartAreRefused) {
  const char* kRule =
      " with a blank (a space of any width or a tab), which the manifest's reader drops around "
      "a name, Windows drops at the end of one and a listing does not show; blanks inside a "
      "name are fine";
  expect_cases({
      {"inner blanks",
       {"Read Me.txt", "my maps/level 1.pak", "a  b"},
       {"说明\u3000文件.txt", "no\u00A0break"},
       ""},
      {"a blank alone between folders is a part of its own",
       {"a/ /b"},
       {},
       "a/ /b: its part \" \" starts"},
      {"leading blank", {" Read Me.txt"}, {}, " Read Me.txt: the name starts with a blank"},
      {"trailing blank", {"Read Me.txt "}, {}, "Read Me.txt : the name ends with a blank"},
      {"tab", {"a\t"}, {}, "a\t: the name ends with a blank"},
      {"folder starting with a blank",
       {"data/ maps/a"},
       {},
       "data/ maps/a: its part \" maps\" starts"},
      {"folder ending with a blank", {}, {"maps /a"}, "maps /a: its part \"maps \" ends"},
      {"after a backslash", {"maps\\ a"}, {}, "maps\\ a: its part \" a\" starts"},
      {"ideographic space", {"\u3000说明.txt"}, {}, "\u3000说明.txt: the name starts"},
      {"no-break space", {"a\u00A0"}, {}, "a\u00A0: the name ends"},
      {"thin space", {"a\u2009"}, {}, "a\u2009: the name ends"},
  });
  EXPECT_EQ(FindBlankEdgeRule("a "), "the name ends" + std::string(kRule));
  EXPECT_EQ(FindBlankEdgeRule("a b/c d"), std::nullopt);
  // The zero width space shows as nothing too, but Unicode counts it no space.
  EXPECT_EQ(FindBlankEdgeRule("a\u200B"), std::nullopt);
}

TEST(ReleaseNamesTest, NamesThatAreNotUtf8AndBrokenListsAreRefused) {
  expect_cases({
      {"four bytes", {"😀.png", "说明.txt"}, {}, ""},
      {"a stray continuation byte", {"a\x80.txt"}, {}, "a\x80.txt: the name is not valid UTF-8"},
      {"a Latin-1 byte", {"caf\xE9"}, {}, "caf\xE9: the name is not valid UTF-8"},
      {"an overlong slash", {"a\xC0\xAF"}, {}, "a\xC0\xAF: the name is not valid UTF-8"},
      {"a surrogate", {"\xED\xA0\x80"}, {}, "\xED\xA0\x80: the name is not valid UTF-8"},
      {"cut short", {"a\xE4\xB8"}, {}, "a\xE4\xB8: the name is not valid UTF-8"},
      {"past U+10FFFF", {}, {"\xF4\x90\x80\x80"}, "\xF4\x90\x80\x80: the name is not valid UTF-8"},
      {"empty entry", {"main.exe", ""}, {}, "update files: entry 2 of the list is empty"},
      {"leaving in the patch", {"main.exe"}, {"../x"}, "packet files: \"../x\" leaves"},
  });
}

}  // namespace
