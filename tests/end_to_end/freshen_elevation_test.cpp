// A run that may not change the program folder asks for an administrator's rights only when
// something is to be installed, and the copy it starts installs without launching anything.
// Run against a test build of the updater whose prompt is answered by the test (see
// elevating_main.cpp), headless, as nobody where a folder must really be closed to the run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "messages.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

// The program a release names: it notes each start, and whether the elevated copy started it.
const std::string kMainProgram =
    "#!/bin/sh\necho \"launched${FRESHEN_TEST_IN_COPY:+ by the copy}\" >> \"$LAUNCH_MARKER\"\n";
const std::string kAskedLine = "freshen-elevating: asked for an administrator's rights to run";

class FreshenElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_ELEVATING_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    write_text(program / "main.exe", kMainProgram);
    chmod((program / "main.exe").c_str(), 0755);
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    // Where the run that may not write the folder keeps its copies of the manifest.
    chmod(temporary.path().c_str(), 0777);
  }

  void TearDown() override { chmod(program.path().c_str(), 0755); }

  void offer(const std::string& version) {
    publish_section(server.path(), "update", version, {{"main.exe", kMainProgram}}, "main.exe");
  }

  // The updater as a user starts it, headless, answering a prompt with answer; as nobody, in a
  // folder closed to it, when is_folder_closed.
  CommandResult run(const std::string& answer, bool is_folder_closed,
                    const std::vector<std::string>& arguments = {},
                    const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> command;
    if (is_folder_closed) {
      chmod(program.path().c_str(), 0555);
      if (geteuid() == 0) command = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    command.push_back(program / "freshen");
    command.insert(command.end(), arguments.begin(), arguments.end());
    CommandOptions options;
    options.set_environment = environment;
    options.set_environment["FRESHEN_TEST_ELEVATION"] = answer;
    options.set_environment["TMPDIR"] = temporary.path();
    options.set_environment["LAUNCH_MARKER"] = launches;
    const CommandResult result = run_headless(command, "", options);
    chmod(program.path().c_str(), 0755);
    return result;
  }

  TempFolder program;
  TempFolder server;
  TempFolder temporary;
  TempFolder scratch;
  const std::string launches = scratch / "launches.txt";
};

TEST_F(FreshenElevationTest, DeclinedPromptChangesNothingAndLeavesOneReasonLine) {
  offer("2.0");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  const auto before = snapshot(program.path());
  for (const auto& [arguments, exit_code] :
       {std::pair{std::vector<std::string>{}, 0},
        std::pair{std::vector<std::string>{"--rate-limit", "0"}, 16}}) {
    const CommandResult result = run("decline", true, arguments);
    EXPECT_EQ(result.exit_code, exit_code) << result.errors;
    EXPECT_NE(result.errors.find(kAskedLine + " --install-only"), std::string::npos)
        << result.errors;
    const std::vector<std::string> reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << result.errors;
    EXPECT_NE(reasons[0].find("the prompt for them was declined"), std::string::npos) << reasons[0];
    EXPECT_NE(result.errors.find(std::string(SNoticeCaption) + ": " + SUpdateFailed),
              std::string::npos)
        << result.errors;
    EXPECT_EQ(snapshot(program.path()), before);
    EXPECT_TRUE(folder_entries(temporary.path()).empty()) << "the run's copies are removed";
    EXPECT_FALSE(path_exists(launches));
  }
}

// Asking is for installs the user cannot make: not when nothing is new, not where the user
// may write (the prompt would be answered "decline", and the run would fail).
TEST_F(FreshenElevationTest, NothingNewOrAWritableFolderAsksForNothing) {
  offer("1.0");
  {
    NginxServer nginx(server.path(), TEST_UPDATE_PORT);
    const auto before = snapshot(program.path());
    const CommandResult current = run("decline", true, {"--rate-limit", "0"});
    EXPECT_EQ(current.exit_code, 2) << current.errors;
    EXPECT_EQ(current.errors.find(kAskedLine), std::string::npos) << current.errors;
    EXPECT_TRUE(reasons_in(current.errors).empty()) << current.errors;
    EXPECT_NE(current.errors.find(SUpToDate), std::string::npos) << current.errors;
    EXPECT_EQ(snapshot(program.path()), before);
    EXPECT_TRUE(folder_entries(temporary.path()).empty());
  }
  offer("2.0");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  const CommandResult writable = run("decline", false);
  EXPECT_EQ(writable.exit_code, 0) << writable.errors;
  EXPECT_EQ(writable.errors.find(kAskedLine), std::string::npos) << writable.errors;
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(wait_for_file(launches, "launched\n"), "launched\n");
}

// The user's run decides, the copy installs and records, and the user's run launches the
// program once the copy has ended, never the copy.
TEST_F(FreshenElevationTest, AcceptedPromptInstallsInTheCopyAndTheUsersRunLaunches) {
  offer("2.0");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  const CommandResult result =
      run("accept", false, {"--rate-limit", "0"}, {{"FRESHEN_TEST_LIMITED_USER", "1"}});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.errors.find(kAskedLine + " --install-only"), std::string::npos) << result.errors;
  EXPECT_TRUE(reasons_in(result.errors).empty()) << result.errors;
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(wait_for_file(launches, "launched\n"), "launched\n");
}

TEST_F(FreshenElevationTest, InstallOnlyRunInstallsAndLaunchesNothing) {
  offer("2.0");
  write_text(program / "main.exe", "main 1.0");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  const CommandResult result = run("decline", false, {"--install-only"});
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.errors.find(kAskedLine), std::string::npos) << result.errors;
  EXPECT_EQ(read_text(program / "main.exe"), kMainProgram);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(path_exists(launches)) << "the copy leaves launching to the run that started it";
}

}  // namespace
