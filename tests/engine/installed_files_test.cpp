#include "installed_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "declared_file.h"
#include "file_status.h"
#include "test_support.h"

namespace {

DeclaredFile declared_as(const std::string& content) {
  return *ParseDeclaredFile(std::to_string(content.size()) + " " + sha256_hex(content));
}

// A record that vouches, under the file's very stamp, for other bytes of the same size than
// the file holds: trusted, it says the file matches; hashed again, it does not.
TEST(InstalledFilesTest, OnlyAStampTakenWellAfterTheLastChangeIsTrusted) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::string held = "the bytes on disk.", recorded = "the bytes recorded";
  ASSERT_EQ(held.size(), recorded.size());
  const struct {
    const char* what;
    const char* section;
    std::int64_t taken_after_change;  // nothing written when negative
    bool is_trusted;
  } cases[] = {
      {"taken as the file changed (racy)", "checked", 0, false},
      {"taken a moment after the change (racy)", "checked", 2 * kSecond - 1, false},
      {"taken two seconds after the change", "checked", 2 * kSecond, true},
      {"written by an updater before the racy rule", "installed", 60 * kSecond, false},
  };
  for (const auto& c : cases) {
    TempFolder program;
    write_text(program / "data.bin", held);
    const std::optional<FileStamp> stamp = file_stamp(program / "data.bin");
    ASSERT_TRUE(stamp) << c.what;
    const std::string taken_at = std::to_string(stamp->changed_at + c.taken_after_change);
    const std::string value =
        std::string(c.section) == "checked"
            ? stamp->identity + " " + taken_at + " " + FormatDeclaredFile(declared_as(recorded))
            : stamp->identity + " " + FormatDeclaredFile(declared_as(recorded));
    write_text(program / "freshen.state",
               "[" + std::string(c.section) + "]\r\ndata.bin=" + value + "\r\n");

    InstalledFiles installed(program.path() + "/");
    // What the file holds is told only where the record is trusted, and never read from it.
    const std::optional<DeclaredFile> holds = installed.Holds("data.bin");
    EXPECT_EQ(holds.has_value(), c.is_trusted) << c.what;
    if (holds) {
      EXPECT_EQ(holds->sha256, declared_as(recorded).sha256) << c.what;
    }
    EXPECT_EQ(installed.Matches("data.bin", declared_as(recorded)), c.is_trusted) << c.what;
    EXPECT_EQ(installed.Matches("data.bin", declared_as(held)), !c.is_trusted) << c.what;
  }
}

// What is hashed is remembered under the stamp of the file that was read, and the record
// reaches the next run through the state file.
TEST(InstalledFilesTest, WhatWasHashedIsRememberedUnderItsOwnStamp) {
  TempFolder program;
  write_text(program / "data.bin", "content");
  write_text(program / "freshen.state", "[trust]\r\nnewest_signature=7\r\n");
  InstalledFiles installed(program.path() + "/");
  EXPECT_FALSE(installed.Holds("data.bin")) << "nothing is known before it is read";
  ASSERT_TRUE(installed.Matches("data.bin", declared_as("content")));
  ASSERT_TRUE(installed.Save());

  const std::string state = read_text(program / "freshen.state");
  EXPECT_NE(state.find("[trust]\r\nnewest_signature=7\r\n"), std::string::npos) << state;
  const std::optional<FileStamp> stamp = file_stamp(program / "data.bin");
  ASSERT_TRUE(stamp);
  const std::string prefix = "[checked]\r\ndata.bin=" + stamp->identity + " ";
  ASSERT_NE(state.find(prefix), std::string::npos) << state;
  EXPECT_NE(state.find(" " + FormatDeclaredFile(declared_as("content")) + "\r\n"),
            std::string::npos)
      << state;
}

// Blanks inside a name survive the state file, which drops only those around a key: what is
// known of such a file, and the part of it kept, reach the next run.
TEST(InstalledFilesTest, NamesWithBlanksInsideAreRememberedForTheNextRun) {
  for (const std::string name : {"Read Me.txt", "my maps/a b.pak", "说明\u3000文件.txt"}) {
    TempFolder program;
    std::filesystem::create_directories(program / "my maps");
    write_text(program / name, "content");
    {
      InstalledFiles installed(program.path() + "/");
      ASSERT_TRUE(installed.Matches(name, declared_as("content"))) << name;
      installed.RememberPartial(name, declared_as("the whole file"), "\"etag\"");
      ASSERT_TRUE(installed.Save()) << name;
    }
    const std::string state = read_text(program / "freshen.state");
    EXPECT_NE(state.find("[checked]\r\n" + name + "="), std::string::npos) << state;
    const InstalledFiles next_run(program.path() + "/");
    const std::optional<InstalledFiles::KeptPartial> kept = next_run.Partial(name);
    ASSERT_TRUE(kept.has_value()) << state;
    ASSERT_TRUE(kept->declared.has_value()) << state;
    EXPECT_EQ(kept->declared->sha256, declared_as("the whole file").sha256) << name;
    EXPECT_EQ(kept->validator, "\"etag\"") << name;
  }
}

}  // namespace
