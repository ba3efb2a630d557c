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
      {"main.exe", "/p/main.tmp"},         {"core.dll", "/p/core.tmp"},
      {"maps.big.dat", "/p/maps.tmp"},     {"data/level.pak", "/p/data/level.tmp"},
      {"data.old/level.pak", "/p/data.tmp"}, {"readme", "/p/.tmp"},
      {".config", "/p/.tmp"},              {"", "/p/.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryName("/p/", c.listed), c.temporary) << c.listed;
}

TEST(ManifestRulesTest, NamesThatLeaveTheProgramDirectoryAreRecognised) {
  const struct {
    const char* name;
    bool stays_inside;
  } cases[] = {
      {"main.exe", true},      {"data/level.pak", true},   {"data\\level.pak", true},
      {"a..b/c", true},        {"...", true},               {"", true},
      {"../x", false},         {"..", false},               {"/etc/x", false},
      {"\\x", false},          {"C:x", false},              {"c:\\x", false},
      {"a\\..\\..\\x", false}, {"data/../../x", false},     {"data/..", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StaysInsideProgramDirectory(c.name), c.stays_inside) << c.name;
  }
}

TEST(ManifestRulesTest, ListsWhoseTemporaryFilesCollideBreakTheLimit) {
  const struct {
    Entries entries;
    bool breaks;
  } cases[] = {
      {{"main.exe", "core.dll"}, false},
      {{"main.exe", "main.exe"}, false},
      {{"main.exe", "main.dll"}, true},
      {{"main.exe", "MAIN.dll"}, true},
      {{"readme", "license"}, true},
      {{"readme", ".config"}, true},
      {{"readme"}, false},
      {{"update.dat"}, true},
      {{"Update.exe"}, true},
      {{"update"}, false},
      {{"data/update.pak"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindListLimitBreak(c.entries).has_value(), c.breaks) << ::testing::PrintToString(c.entries);
  }
}

}  // namespace
