// The real freshen in its real window under the test display, driven by key presses as a user
// would drive it. Screenshots land in the build folder (screenshots/) for people to look at.
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "messages.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

// Window ids of the process with this exact title, as xdotool finds them. Other tests may
// show windows of the same title on the same display at the same time.
std::vector<std::string> windows_named(int pid, const std::string& title) {
  const CommandResult found = run_command(
      {"xdotool", "search", "--all", "--pid", std::to_string(pid), "--name", "^" + title + "$"});
  std::vector<std::string> ids;
  std::size_t start = 0, end;
  while ((end = found.output.find('\n', start)) != std::string::npos) {
    ids.push_back(found.output.substr(start, end - start));
    start = end + 1;
  }
  return ids;
}

bool wait_for_window(int pid, const std::string& title) {
  return wait_until([&] { return !windows_named(pid, title).empty(); });
}

class FreshenWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs a display: run under xvfb-run";
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    std::filesystem::create_directories(kScreenshots);
  }
  void screenshot(const std::string& name) {
    const CommandResult shot =
        run_command({"import", "-window", "root", kScreenshots + "/" + name});
    EXPECT_EQ(shot.exit_code, 0) << shot.errors;
    EXPECT_GT(std::filesystem::file_size(kScreenshots + "/" + name), 1000u);
  }

  const std::string kScreenshots = std::filesystem::current_path().string() + "/screenshots";
  TempFolder program;
  TempFolder server;
};

TEST_F(FreshenWindowTest, ShowsProgressAndClosesItselfWhenDone) {
  publish_section(server.path(), "update", "2.0", {{"main.exe", std::string(6 << 20, 'p')}});
  // Slow enough that the progress can be seen and photographed.
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "limit_rate 3m;");
  ChildProcess updater({program / "freshen"});
  ASSERT_TRUE(wait_for_window(updater.pid(), "更新程序"));
  std::this_thread::sleep_for(1200ms);
  screenshot("progress.png");
  const int status = updater.wait_for_exit(kPatientWait);
  ASSERT_NE(status, -1) << "the window did not close after the update";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=2.0\r\n");
}

TEST_F(FreshenWindowTest, FailureNoticeIsDismissedByAKeyAndTheWindowStays) {
  publish_section(server.path(), "update", "2.0", {{"main.exe", "signed content"}});
  write_text(server / "main.exe", "other content");  // the hash no longer matches
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  ChildProcess updater({program / "freshen"});
  ASSERT_TRUE(wait_for_window(updater.pid(), "提示")) << "no notice appeared";
  screenshot("failure-notice.png");
  const std::string notice = windows_named(updater.pid(), "提示").front();
  run_command({"xdotool", "windowfocus", "--sync", notice});
  run_command({"xdotool", "key", "--clearmodifiers", "Return"});
  EXPECT_TRUE(wait_until([&] { return windows_named(updater.pid(), "提示").empty(); }))
      << "the key press did not dismiss the notice";
  EXPECT_EQ(updater.wait_for_exit(1500ms), -1) << "the window must stay open after a failure";
  EXPECT_FALSE(windows_named(updater.pid(), "更新程序").empty());
  EXPECT_FALSE(path_exists(program / "update.ini"));
}

// GTK is loaded only when a window is wanted; where it cannot be loaded, the run goes on in the
// terminal instead of failing to start.
TEST_F(FreshenWindowTest, WithoutTheWindowToolkitTheRunGoesOnInTheTerminal) {
  const CommandResult needed = run_command({"readelf", "-d", program / "freshen"});
  ASSERT_EQ(needed.exit_code, 0) << needed.errors;
  EXPECT_NE(needed.output.find("libcurl"), std::string::npos);
  EXPECT_EQ(needed.output.find("libgtk"), std::string::npos) << "GTK must not load at start";

  TempFolder broken_libraries;
  write_text(broken_libraries / "libgtk-3.so.0", "not a library");
  CommandOptions options;
  options.working_directory = program.path();
  options.set_environment = {{"LD_LIBRARY_PATH", broken_libraries.path()}};
  options.timeout = 30s;
  const CommandResult result = run_command({program / "freshen"}, options);  // nothing serves
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  std::string status_lines, reason_lines;
  std::istringstream lines(result.errors);
  for (std::string line; std::getline(lines, line);) {
    (line.rfind("freshen: ", 0) == 0 ? reason_lines : status_lines) += line + "\n";
  }
  EXPECT_EQ(status_lines,
            std::string(SConnecting) + "\n" + SNoticeCaption + ": " + SConnectFailed + "\n");
  EXPECT_NE(reason_lines.find("update.signed: "), std::string::npos) << result.errors;
}

// A check that fails within milliseconds of the start must still reach the window.
TEST_F(FreshenWindowTest, UnreachableServerShowsItsNoticeOnEveryStart) {
  for (int start = 1; start <= 20; ++start) {
    ChildProcess updater({program / "freshen"});  // nothing serves the update port
    ASSERT_TRUE(wait_for_window(updater.pid(), "提示"))
        << "no notice on start " << start
        << "; log: " << try_read_text(program / "freshen.log").value_or("(none)")
        << "; windows: " << windows_named(updater.pid(), "更新程序").size()
        << "; still running: " << (updater.wait_for_exit(0ms) == -1);
  }
}

}  // namespace
