#include "failure_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "scoped_shared_state.h"
#include "test_support.h"
#include "update_state.h"

namespace {

TEST(FailureReportTest, PasswordsInUrlsAreNeverShown) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://user:secret@example.com/a/update.txt", "https://user:***@example.com/a/update.txt"},
      {"http://user:pa:ss@127.0.0.1:8080/", "http://user:***@127.0.0.1:8080/"},
      {"https://user@example.com/update.txt", "https://user@example.com/update.txt"},
      {"https://example.com/a@b:c/update.txt", "https://example.com/a@b:c/update.txt"},
      {"https://example.com:443/update.txt", "https://example.com:443/update.txt"},
      {"core.dll", "core.dll"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutPassword(c.url), c.shown) << c.url;
}

class FailureLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ProgramDirectory = program.directory(); }
  ScopedSharedState shared_state;
  TempFolder program;
};

TEST_F(FailureLogTest, NamesChosenByTheServerCannotForgeLines) {
  ReportFailure("a\nfreshen: forged", "why\r\n");
  EXPECT_EQ(read_text(program / "freshen.log"), "freshen: a?freshen: forged: why??\n");
}

TEST_F(FailureLogTest, LogIsNeverWrittenThroughALink) {
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  chmod((outside / "victim").c_str(), 0600);
  ASSERT_EQ(symlink((outside / "victim").c_str(), (program / "freshen.log").c_str()), 0);
  ReportFailure("core.dll", "HTTP 404");
  ASSERT_EQ(link((outside / "victim").c_str(), (program / "other").c_str()), 0);
  std::filesystem::remove(program / "freshen.log");
  ASSERT_EQ(link((outside / "victim").c_str(), (program / "freshen.log").c_str()), 0);
  ReportFailure("core.dll", "HTTP 404");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  struct stat info {};
  ASSERT_EQ(stat((outside / "victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FailureLogTest, UnwritableFolderIsNoError) {
  ProgramDirectory = program.directory() + "missing/";
  ReportFailure("core.dll", "HTTP 404");  // reaches standard error only
  EXPECT_FALSE(path_exists(program / "missing"));
}

}  // namespace
