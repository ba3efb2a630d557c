// The real freshen and freshen-publish asked what they are: --about, --version and --help print
// and change nothing, even with a display and a new release waiting on the server; an argument
// the updater does not take ends it with 64 and the usage, without a run.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

const std::string kUsage =
    "usage: freshen [--quiet] [--rate-limit BYTES_PER_SECOND]\n"
    "       freshen --about | --version | --help\n";

// The key ID that minisign itself wrote into the comment of the test key's .pub file, which lies
// beside the secret key, as all 16 hex digits: minisign drops leading zeros there (one key in 16
// has one), while the updater always shows them.
std::string test_key_id() {
  std::string public_key_file = TEST_SECRET_KEY;
  public_key_file.replace(public_key_file.rfind(".key"), 4, ".pub");
  const std::string comment = lines_in(read_text(public_key_file)).at(0);
  const std::string prefix = "untrusted comment: minisign public key ";
  if (comment.rfind(prefix, 0) != 0) return "no key ID in " + comment;
  const std::string digits = comment.substr(prefix.size());
  return std::string(16 - std::min<std::size_t>(digits.size(), 16), '0') + digits;
}

class FreshenAboutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    write_text(program / "main.exe", "#!/bin/sh\necho launched >> \"$(dirname \"$0\")/ran.txt\"\n");
    chmod((program / "main.exe").c_str(), 0755);
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    // A run would find this release and install it.
    publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}}, "main.exe");
  }

  CommandResult run_freshen(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {program / "freshen"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_command(argv);
  }

  TempFolder program, server;
  NginxServer nginx{server.path(), TEST_UPDATE_PORT};
};

TEST_F(FreshenAboutTest, AboutPrintsTheBuiltInSettingsAndChangesNothing) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run";
  const auto before = snapshot(program.path());
  const CommandResult about = run_freshen({"--about"});
  EXPECT_EQ(about.exit_code, 0) << about.errors;
  EXPECT_EQ(about.errors, "");
  EXPECT_EQ(about.output,
            "freshen " + std::string(build_settings::kVersion) + "\n" +
                "UPDATE_BASE_URL: http://127.0.0.1:" + std::to_string(TEST_UPDATE_PORT) + "/\n" +
                "UPDATE_PUBLIC_KEY: key ID " + test_key_id() + " (" + TEST_PUBLIC_KEY + ")\n" +
                "MAIN_PROGRAM: " + build_settings::kMainProgram + "\n" +
                "LAUNCH_WHEN_CURRENT: " + (build_settings::kLaunchWhenCurrent ? "ON" : "OFF") +
                "\n" + "DOWNLOAD_RATE_LIMIT: 0 (no limit)\n");
  // No lock, no log, no state, no copy of the manifest, nothing installed or launched.
  EXPECT_EQ(snapshot(program.path()), before);
}

TEST_F(FreshenAboutTest, VersionOfBothToolsIsTheirVersionLine) {
  const auto before = snapshot(program.path());
  const std::string version = build_settings::kVersion;
  const CommandResult updater = run_freshen({"--version"});
  EXPECT_EQ(updater.exit_code, 0);
  EXPECT_EQ(updater.output, "freshen " + version + "\n");
  EXPECT_EQ(updater.errors, "");
  const CommandResult publisher = run_command({FRESHEN_PUBLISH_BINARY, "--version"});
  EXPECT_EQ(publisher.exit_code, 0);
  EXPECT_EQ(publisher.output, "freshen-publish " + version + "\n");
  EXPECT_EQ(publisher.errors, "");
  EXPECT_EQ(snapshot(program.path()), before);
}

TEST_F(FreshenAboutTest, HelpPrintsTheUsageAndAnUnknownArgumentEndsWith64AndIt) {
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
    std::string errors;
  } cases[] = {
      {{"--help"}, 0, kUsage, ""},
      {{"--about", "--bogus"},
       64,
       "",
       "freshen: arguments: --bogus is not one the updater takes\n" + kUsage},
      {{"--help", "--quiet", "--rate-limit", "x"},
       64,
       "",
       "freshen: arguments: --rate-limit \"x\": it takes a whole number of bytes a second (0 for "
       "no cap)\n" +
           kUsage},
      // Linux programs take no options spelled with a slash: such an argument is a path.
      {{"/about"}, 64, "", "freshen: arguments: /about is not one the updater takes\n" + kUsage},
  };
  for (const auto& c : cases) {
    const std::string called = c.arguments.front();
    const auto before = snapshot(program.path());
    const CommandResult result = run_freshen(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << called;
    EXPECT_EQ(result.output, c.output) << called;
    EXPECT_EQ(result.errors, c.errors) << called;
    EXPECT_EQ(snapshot(program.path()), before) << called;
  }
}

}  // namespace
