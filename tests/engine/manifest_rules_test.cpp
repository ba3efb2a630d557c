#include "manifest_rules.h"

#include <gtest/gtest.h>

namespace {

using Entries = std::vector<std::string>;

TEST(ManifestRulesTest, SplittingFollowsTheSeparatorRule) {
  const struct {
    std::string value;
    Entries entries;
  } cases[] = {
      {"", {}},
      {"main.exe", {"main.exe"}},
      {"main.exe|core.dll", {"main.exe", "core.dll"}},
      {"main.exe|core.dll|", {"main.exe", "core.dll"}},
      {"main.exe||core.dll", {"main.exe", "", "core.dll"}},
      {"|main.exe", {"", "main.exe"}},
      {"|", {""}},
      {"main.exe||", {"main.exe", ""}},
      {"main.exe|main.exe", {"main.exe", "main.exe"}},
      {" main.exe | core.dll ", {" main.exe ", " core.dll "}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitFileList(c.value), c.entries) << c.value;
}

TEST(ManifestRulesTest, TemporaryNameIsTheTextBeforeTheFirstDot) {
  const struct {
    const char* listed;
    const char* temporary;
  } cases[] = {
      {"main.exe", "/p/main.tmp"},
      {"core.dll", "/p/core.tmp"},
      {"maps.big.dat", "/p/maps.tmp"},
      {"data/level.pak", "/p/data/level.tmp"},
      {"data.old/level.pak", "/p/data.tmp"},
      {"readme", "/p/.tmp"},
      {".config", "/p/.tmp"},
      {"", "/p/.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryName("/p/", c.listed), c.temporary) << c.listed;
}

TEST(ManifestRulesTest, NamesThatLeaveTheProgramDirectoryAreRecognised) {
  const struct {
    const char* name;
    bool stays_inside;
  } cases[] = {
      {"main.exe", true},
      {"data/level.pak", true},
      {"data\\level.pak", true},
      {"a..b/c", true},
      {"...", true},
      {"", true},
      {"../x", false},
      {"..", false},
      {"/etc/x", false},
      {"\\x", false},
      {"C:x", false},
      {"c:\\x", false},
      {"a\\..\\..\\x", false},
      {"data/../../x", false},
      {"data/..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StaysInsideProgramDirectory(c.name), c.stays_inside) << c.name;
  }
}

TEST(ManifestRulesTest, ClashingTemporaryFilesAreKeptApart) {
  const struct {
    Entries entries;
    Entries temporaries;
  } cases[] = {
      {{"main.exe", "core.dll"}, {"/p/main.tmp", "/p/core.tmp"}},
      {{"main.exe", "main.exe"}, {"/p/main.tmp", "/p/main.tmp"}},
      {{"main.exe", "main.dll"}, {"/p/main.tmp", "/p/main.2.tmp"}},
      {{"main.exe", "MAIN.dll", "main.so"}, {"/p/main.tmp", "/p/MAIN.2.tmp", "/p/main.3.tmp"}},
      {{"readme", "license"}, {"/p/.tmp", "/p/.2.tmp"}},
      {{"update.dat"}, {"/p/update.2.tmp"}},
      {{"Update.exe"}, {"/p/Update.2.tmp"}},
      {{"a.png", "a.2.tmp", "a.jpg"}, {"/p/a.tmp", "/p/a.3.tmp", "/p/a.4.tmp"}},
      {{"data/level.pak", "data/level.bin"}, {"/p/data/level.tmp", "/p/data/level.2.tmp"}},
      {{"x.bin", "x.tmp/y.dat"}, {"/p/x.2.tmp", "/p/x.3.tmp"}},  // never a listed folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemporaryNames("/p/", c.entries), c.temporaries)
        << ::testing::PrintToString(c.entries);
  }
}

// Both kinds land in one folder: a temporary file must not be a file or folder that the other
// kind's list names (installed, it would be overwritten and renamed away), nor one of the
// updater's own names, nor one file with another temporary file on some system.
TEST(ManifestRulesTest, TemporaryFilesAvoidTheOtherKindAndTheUpdatersNamesInEverySpelling) {
  const struct {
    Entries entries;
    Entries other_kind;
    Entries temporaries;
  } cases[] = {
      {{"data.bin"}, {"data.tmp"}, {"/p/data.2.tmp"}},
      {{"data.bin"}, {"DATA.TMP"}, {"/p/data.2.tmp"}},
      {{"data.bin"}, {"data.tmp."}, {"/p/data.2.tmp"}},
      {{"data.bin"}, {"data.tmp/level.pak"}, {"/p/data.2.tmp"}},
      {{"data/a.bin"}, {"data\\a.tmp"}, {"/p/data/a.2.tmp"}},
      {{"ä.bin", "Ä.dat"}, {}, {"/p/ä.tmp", "/p/Ä.2.tmp"}},
      {{"ı.bin", "I.dat"}, {}, {"/p/ı.tmp", "/p/I.2.tmp"}},
      {{"Update.bin"}, {}, {"/p/Update.2.tmp"}},
      {{"main.exe"}, {"main.dll"}, {"/p/main.tmp"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TemporaryNames("/p/", c.entries, c.other_kind), c.temporaries)
        << ::testing::PrintToString(c.entries) << " " << ::testing::PrintToString(c.other_kind);
  }
}

TEST(ManifestRulesTest, EmptyEntriesAndNamesThatLeaveAreFoundBeforeAnyDownload) {
  EXPECT_EQ(FindFileListProblem({"main.exe", "data/core.dll"}), std::nullopt);
  EXPECT_NE(FindFileListProblem({"main.exe", ""}), std::nullopt);
  EXPECT_NE(FindFileListProblem({"main.exe", "../x"}), std::nullopt);
}

}  // namespace
