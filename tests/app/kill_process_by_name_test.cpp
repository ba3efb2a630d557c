#include "kill_process_by_name.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;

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

// Linux tells MAIN.EXE and main.exe apart: they are two programs, and only the named one ends.
TEST_F(KillProcessByNameTest, EndsEveryExactMatchAndSparesTheRest) {
  auto lower = start_as("main.exe");
  auto upper = start_as("MAIN.EXE");
  auto mixed = start_as("Main.exe");
  auto prefixed = start_as("xmain.exe");
  auto suffixed = start_as("main.exe.old");
  auto bare = start_as("main");

  EXPECT_TRUE(KillProcessByName("main.exe"));

  EXPECT_TRUE(ended_by_request(*lower));
  for (ChildProcess* spared :
       {upper.get(), mixed.get(), prefixed.get(), suffixed.get(), bare.get()}) {
    EXPECT_EQ(spared->wait_for_exit(200ms), -1) << "a process that does not match was ended";
  }
  EXPECT_TRUE(KillProcessByName("MAIN.EXE"));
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
