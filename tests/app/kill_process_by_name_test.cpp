#include "kill_process_by_name.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Copies of a harmless program under the names of the test, each started from its own file.
class KillProcessByNameTest : public ::testing::Test {
 protected:
  std::unique_ptr<ChildProcess> start_as(const std::string& name) {
    const std::string path = folder / name;
    std::filesystem::copy_file("/bin/sleep", path,
                               std::filesystem::copy_options::overwrite_existing);
    chmod(path.c_str(), 0755);
    auto child = std::make_unique<ChildProcess>(std::vector<std::string>{path, "600"});
    EXPECT_TRUE(child->wait_until_running(path)) << name;
    return child;
  }
  TempFolder folder;
};

bool ended_by_request(ChildProcess& child) {
  const int status = child.wait_for_exit(kPatientWait);
  return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}

// Linux tells EXACT.EXE and exact.exe apart: they are two programs, and only the named one
// ends. The search covers every process of the machine, so the name is one that no other test,
// running meanwhile, gives its programs.
TEST_F(KillProcessByNameTest, EndsEveryExactMatchAndSparesTheRest) {
  auto lower = start_as("exact.exe");
  auto upper = start_as("EXACT.EXE");
  auto mixed = start_as("Exact.exe");
  auto prefixed = start_as("xexact.exe");
  auto suffixed = start_as("exact.exe.old");
  auto bare = start_as("exact");

  EXPECT_TRUE(KillProcessByName("exact.exe"));

  EXPECT_TRUE(ended_by_request(*lower));
  for (ChildProcess* spared :
       {upper.get(), mixed.get(), prefixed.get(), suffixed.get(), bare.get()}) {
    EXPECT_EQ(spared->wait_for_exit(200ms), -1) << "a process that does not match was ended";
  }
  EXPECT_TRUE(KillProcessByName("EXACT.EXE"));
  EXPECT_TRUE(ended_by_request(*upper));
  EXPECT_EQ(mixed->wait_for_exit(200ms), -1);
}

TEST_F(KillProcessByNameTest, NothingMatchesGivesFalse) {
  EXPECT_FALSE(KillProcessByName("no-such-program-" + std::to_string(getpid()) + ".exe"));
}

TEST_F(KillProcessByNameTest, FullPathTargetMatchesOnlyTheWholeImageName) {
  auto child = start_as("tool.exe");
  EXPECT_FALSE(KillProcessByName("/elsewhere/tool.exe"));
  EXPECT_FALSE(KillProcessByName(folder.path() + "/TOOL.exe"));
  EXPECT_EQ(child->wait_for_exit(200ms), -1);
  EXPECT_TRUE(KillProcessByName(folder.path() + "/tool.exe"));
  EXPECT_TRUE(ended_by_request(*child));
}

// A main program that is a script runs as its interpreter: the system lists the interpreter as
// the executable and the script among its arguments, where each way of starting it puts it.
TEST_F(KillProcessByNameTest, ScriptsRunningTheProgramAreEndedAndOnesElsewhereAreLeftAlone) {
  const std::string kLoop = "while :; do sleep 1; done\n";
  const struct {
    const char* what;
    std::string first_line;
    // How the script at path is started, and the arguments the system then lists.
    std::function<std::vector<std::string>(const std::string&path)> start, listed;
  } cases[] = {
      {"started directly", "#!/bin/sh\n", [](const std::string& path) { return Lines{path}; },
       [](const std::string& path) {
         return Lines{"/bin/sh", path};
       }},
      {"with an option on its first line", "#!/bin/sh -e\n",
       [](const std::string& path) { return Lines{path}; },
       [](const std::string& path) {
         return Lines{"/bin/sh", "-e", path};
       }},
      {"through env", "#!/usr/bin/env sh\n", [](const std::string& path) { return Lines{path}; },
       [](const std::string& path) {
         return Lines{"sh", path};
       }},
      {"given to sh", "",
       [](const std::string& path) {
         return Lines{"/bin/sh", path};
       },
       [](const std::string& path) {
         return Lines{"/bin/sh", path};
       }},
      {"given to sh by a relative path from its folder", "",
       [](const std::string& path) {
         const std::string folder = path.substr(0, path.rfind('/'));
         return Lines{"/bin/sh", "-c", "cd '" + folder + "' && exec sh scripted.exe"};
       },
       [](const std::string&) {
         return Lines{"sh", "scripted.exe"};
       }},
      {"started through a link of another name", "#!/bin/sh\n",
       [](const std::string& path) {
         const std::string link = path.substr(0, path.rfind('/')) + "/run-it";
         std::filesystem::create_symlink(path, link);
         return Lines{link};
       },
       [](const std::string& path) {
         return Lines{"/bin/sh", path.substr(0, path.rfind('/')) + "/run-it"};
       }},
  };
  for (const auto& c : cases) {
    TempFolder here, elsewhere;
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (const TempFolder* place : {&here, &elsewhere}) {
      const std::string path = *place / "scripted.exe";
      write_text(path, c.first_line + kLoop);
      chmod(path.c_str(), 0755);
      copies.push_back(std::make_unique<ChildProcess>(c.start(path)));
      ASSERT_TRUE(copies.back()->wait_until_arguments(c.listed(path))) << c.what;
    }
    EXPECT_TRUE(KillProcessByName("scripted.exe", here.path())) << c.what;
    EXPECT_TRUE(ended_by_request(*copies[0])) << c.what;
    EXPECT_EQ(copies[1]->wait_for_exit(200ms), -1) << c.what << ": the one elsewhere was ended";
  }
}

TEST_F(KillProcessByNameTest, TheCallersOwnProcessIsTestedLikeAnyOther) {
  // The helper looks for its own name and reports whether it was asked to end.
  const std::string path = folder / "updater.exe";
  std::filesystem::copy_file(KILL_SELF_HELPER, path);
  chmod(path.c_str(), 0755);
  CommandOptions options;
  options.timeout = 2 * kPatientWait;
  const CommandResult result = run_command({path}, options);
  EXPECT_EQ(result.exit_code, 0) << result.errors;
}

}  // namespace
