#include "failure_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "file_ops.h"
#include "scoped_shared_state.h"
#include "test_support.h"
#include "text_lines.h"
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
  EXPECT_EQ(without_log_times(read_text(program / "freshen.log")),
            "freshen: a?freshen: forged: why??\n");
}

// A name the server chose must not make a line read as another in a terminal or an editor.
TEST_F(FailureLogTest, ControlsThatHideOrReorderTextAreShownAsQuestionMarks) {
  const struct {
    const char* what;
    const char* shown;
  } cases[] = {
      {"a\u0085b", "a?b"},                   // next line, a C1 control
      {"\u0080\u009F", "??"},                // the first and the last C1 control
      {"\u202Eexe.txt", "?exe.txt"},         // right-to-left override
      {"\u202A\u202B\u202C\u202D", "????"},  // embeddings, their end, left-to-right override
      {"\u2066x\u2069", "?x?"},              // an isolate and its end
      {"\u2067\u2068", "??"},                // the other isolates
      {"caf\xE9", "caf?"},                   // not UTF-8
      {"说明.txt", "说明.txt"},              // text outside ASCII stays
      {"a\u00A0b\u00A9", "a\u00A0b\u00A9"},  // no-break space, copyright sign
      {"\u2030x\u206Ax", "\u2030x\u206Ax"},  // next to the controls, but none of them
  };
  for (const auto& c : cases) {
    delete_file(program / "freshen.log");
    ReportFailure(c.what, "why");
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")),
              std::string("freshen: ") + c.shown + ": why\n")
        << c.shown;
  }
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
