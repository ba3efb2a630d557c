// The real freshen among what a careless user or a hostile one on the same machine leaves
// around it: a second run started at once, links planted under the names it writes, and
// programs of the same name in other folders.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "file_ops.h"
#include "folder_paths.h"
#include "ini_file.h"
#include "messages.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

class FreshenSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
  }

  CommandResult run_freshen(const std::string& binary = "freshen",
                            std::vector<std::string> before = {}) {
    before.push_back(program / binary);
    return run_headless_to_success(before, program.path());
  }

  // A file outside the program folder that nothing may write, truncate or chmod.
  std::string victim(const std::string& name) {
    write_text(outside / name, "keep " + name);
    chmod((outside / name).c_str(), 0600);
    return outside / name;
  }
  void expect_untouched(const std::string& name) {
    EXPECT_EQ(read_text(outside / name), "keep " + name) << name;
    struct stat info {};
    ASSERT_EQ(stat((outside / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }

  TempFolder program;
  TempFolder server;
  TempFolder outside;
};

TEST_F(FreshenSafetyTest, TwoRunsAtOnceNeverRecordAReleaseThatIsNotInPlace) {
  const std::string data(4 << 20, 'd');
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"data.bin", data}});
  // Slow enough that the two runs overlap for certain.
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "limit_rate 8m;");
  for (int round = 1; round <= 4; ++round) {
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    delete_file(program / "data.bin");
    CommandResult results[2];
    std::thread first([&] { results[0] = run_freshen(); });
    std::thread second([&] { results[1] = run_freshen(); });
    first.join();
    second.join();
    int turned_away = 0;
    for (const CommandResult& result : results) {
      if (result.errors.find("another run is updating") == std::string::npos) continue;
      ++turned_away;
      EXPECT_EQ(result.errors.find(SConnecting), std::string::npos) << "it ends before it starts";
    }
    EXPECT_EQ(turned_away, 1) << "round " << round;
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0")
        << "round " << round;
    EXPECT_EQ(read_text(program / "data.bin"), data) << "round " << round;
  }
}

TEST_F(FreshenSafetyTest, PlantedLinksAreReplacedNeverWrittenThrough) {
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
  const std::vector<std::string> planted = {"main.tmp",           "core.tmp",   "update.tmp",
                                            "update.tmp.minisig", "update.ini", "main.exe",
                                            "freshen.state",      "freshen.log"};
  for (const std::string& name : planted) {
    ASSERT_EQ(symlink(victim(name).c_str(), (program / name).c_str()), 0) << name;
  }
  {
    NginxServer nginx(server.path(), TEST_UPDATE_PORT);
    run_freshen();
  }
  run_freshen();  // nothing serves: this run writes its reason to the log
  for (const std::string& name : planted) expect_untouched(name);
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0");
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=2.0\r\n");
  struct stat info {};
  ASSERT_EQ(lstat((program / "main.exe").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link at the target is replaced by the file";
  ASSERT_EQ(lstat((program / "freshen.log").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "a log that is a link is left alone, not followed";
}

TEST_F(FreshenSafetyTest, FolderThatLeadsOutsideIsRefusedLikeANameThatLeaves) {
  std::filesystem::create_directories(server / "data");
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "main 2.0"}, {"data/level.pak", "level"}});
  ASSERT_EQ(symlink(outside.path().c_str(), (program / "data").c_str()), 0);
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  const CommandResult result = run_freshen();
  EXPECT_NE(result.errors.find("freshen: data/level.pak: the folder data leads outside"),
            std::string::npos)
      << result.errors;
  EXPECT_TRUE(folder_entries(outside.path()).empty());
  EXPECT_FALSE(path_exists(program / "main.tmp")) << "refused before anything is downloaded";
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");
}

TEST_F(FreshenSafetyTest, OnlyTheProgramInThisFolderIsEnded) {
  TempFolder elsewhere;
  for (const std::string& path : {program / "main.exe", program / "MAIN.EXE",
                                  elsewhere / "main.exe", elsewhere / "MAIN.EXE"}) {
    std::filesystem::copy_file("/bin/sleep", path);
    chmod(path.c_str(), 0755);
  }
  ChildProcess here({program / "main.exe", "600"});
  ChildProcess here_upper({program / "MAIN.EXE", "600"});
  ChildProcess there({elsewhere / "main.exe", "600"});
  ChildProcess there_upper({elsewhere / "MAIN.EXE", "600"});
  ASSERT_TRUE(here.wait_until_running(program / "main.exe"));
  ASSERT_TRUE(here_upper.wait_until_running(program / "MAIN.EXE"));
  ASSERT_TRUE(there.wait_until_running(elsewhere / "main.exe"));
  ASSERT_TRUE(there_upper.wait_until_running(elsewhere / "MAIN.EXE"));
  publish_section(server.path(), "update", "2.0", {{"core.dll", "core 2"}});
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  run_freshen();
  EXPECT_NE(here.wait_for_exit(kPatientWait), -1)
      << "main.exe in the program folder is still running";
  EXPECT_EQ(here_upper.wait_for_exit(500ms), -1) << "MAIN.EXE is another file here, and was ended";
  EXPECT_EQ(there.wait_for_exit(0ms), -1) << "a program of the same name elsewhere was ended";
  EXPECT_EQ(there_upper.wait_for_exit(0ms), -1);
}

// A main program that is a script runs as its interpreter (/bin/sh here), started directly or
// given to sh: the copies in the program folder are ended before the release goes in, the one
// of the same name elsewhere is not.
TEST_F(FreshenSafetyTest, ScriptCopiesOfTheProgramInThisFolderAreEndedAndOnesElsewhereAreNot) {
  const std::string script = "#!/bin/sh -e\nwhile :; do sleep 1; done\n";
  TempFolder elsewhere;
  for (const std::string& path : {program / "main.exe", elsewhere / "main.exe"}) {
    write_text(path, script);
    chmod(path.c_str(), 0755);
  }
  ChildProcess started(std::vector<std::string>{program / "main.exe"});
  ChildProcess given_to_sh({"/bin/sh", "-c", "cd '" + program.path() + "' && exec sh main.exe"});
  ChildProcess there(std::vector<std::string>{elsewhere / "main.exe"});
  ASSERT_TRUE(started.wait_until_arguments({"/bin/sh", "-e", program / "main.exe"}));
  ASSERT_TRUE(given_to_sh.wait_until_arguments({"sh", "main.exe"}));
  ASSERT_TRUE(there.wait_until_arguments({"/bin/sh", "-e", elsewhere / "main.exe"}));
  publish_section(server.path(), "update", "2.0", {{"main.exe", "#!/bin/sh\n"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);

  const CommandResult result = run_freshen();
  EXPECT_EQ(read_text(program / "main.exe"), "#!/bin/sh\n") << result.errors;
  EXPECT_NE(started.wait_for_exit(kPatientWait), -1) << "main.exe started directly still runs";
  EXPECT_NE(given_to_sh.wait_for_exit(kPatientWait), -1) << "sh main.exe still runs";
  EXPECT_EQ(there.wait_for_exit(0ms), -1) << "a script of the same name elsewhere was ended";
}

// flock needs no write access: a user who may only read the program folder must neither hold
// the updater's lock nor keep a writer's run out, and is told why the update cannot run.
TEST_F(FreshenSafetyTest, OnlyAUserWhoMayWriteTheFolderCanHoldTheLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a second user: setpriv to nobody works as root only";
  const std::vector<std::string> as_reader = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  const auto as_reader_run = [&](std::vector<std::string> argv) {
    argv.insert(argv.begin(), as_reader.begin(), as_reader.end());
    return argv;
  };
  const auto reader_may_lock = [&](const std::string& path) {
    return run_command(as_reader_run({"flock", "--nonblock", "--exclusive", path, "true"}))
               .exit_code == 0;
  };
  chmod(program.path().c_str(), 0755);  // anyone may read it, only its owner write
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  EXPECT_FALSE(reader_may_lock(program / "freshen.lock")) << "before any run made the lock file";

  // The reader holds the folder itself, which was the lock before: the writer's run goes on.
  ChildProcess holder(as_reader_run({"flock", "--exclusive", program.path(), "sleep", "60"}));
  bool is_held = false;
  for (int attempt = 0; attempt < 200 && !is_held; ++attempt) {
    is_held = run_command({"flock", "--nonblock", program.path(), "true"}).exit_code != 0;
    if (!is_held) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(is_held) << "the reader could not lock the folder";
  {
    NginxServer nginx(server.path(), TEST_UPDATE_PORT);
    const CommandResult result = run_freshen();
    EXPECT_EQ(result.errors.find("another run is updating"), std::string::npos) << result.errors;
  }
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");

  struct stat info {};
  ASSERT_EQ(lstat((program / "freshen.lock").c_str(), &info), 0) << "the lock file stays";
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "only the folder's writers may open it";
  EXPECT_FALSE(reader_may_lock(program / "freshen.lock")) << "once the lock file is there";

  // The reader's own run is refused as what it is, not as another run, and changes nothing.
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const CommandResult refused = run_freshen("freshen", as_reader);
  EXPECT_EQ(refused.errors.find("another run is updating"), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("this user may not change files in"), std::string::npos)
      << refused.errors;
  EXPECT_NE(refused.errors.find(std::string(SNoticeCaption) + ": " + SUpdateFailed),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");
}

TEST_F(FreshenSafetyTest, LeftoverRecordReplacementIsRemovedByTheNextRun) {
  write_text(program / "update.ini.new-Ab12Cd", "[update]\r\nversion=half\r\n");
  write_text(program / "freshen.state.new-Xy34Zw", "[installed]\r\n");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  run_freshen();  // nothing serves
  EXPECT_FALSE(path_exists(program / "update.ini.new-Ab12Cd"));
  EXPECT_FALSE(path_exists(program / "freshen.state.new-Xy34Zw"));
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=1.0\r\n");
}

std::string varied_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  return bytes;
}

TEST_F(FreshenSafetyTest, DownloadCutOffIsContinuedByTheNextRun) {
  const std::string big = varied_bytes(600000);
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"data.bin", big}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const std::string port = std::to_string(TEST_UPDATE_PORT);
  {
    FaultServer breaking({"--port", port, "--root", server.path(), "--rule", "data.bin=reset"});
    run_freshen();
  }
  ASSERT_TRUE(path_exists(program / "data.tmp")) << "what arrived is kept for the next run";
  const auto kept = std::filesystem::file_size(program / "data.tmp");
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, big.size());
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");

  const std::string log = outside / "requests.log";
  {
    FaultServer whole({"--port", port, "--root", server.path(), "--log", log});
    run_freshen();
  }
  EXPECT_EQ(read_text(program / "data.bin"), big);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_NE(read_text(log).find("/data.bin bytes=" + std::to_string(kept) + "-"), std::string::npos)
      << read_text(log);
  EXPECT_FALSE(path_exists(program / "data.tmp"));
}

TEST_F(FreshenSafetyTest,
       LeftTemporaryFilesThatAreWrongOrNotOursAreNeverInstalledOrWrittenThrough) {
  const std::string big = varied_bytes(300000);
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"data.bin", big}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  // Wrong bytes, with the state file naming the server's current copy so that they are
  // continued: the whole is checked, found wrong and fetched again from the start.
  write_text(program / "data.tmp", std::string(100000, 'x'));
  write_text(program / "freshen.state",
             "[partial]\r\ndata.bin=\"\"" + sha256_hex(big).substr(0, 16) + "\"\"\r\n");
  // A hard link planted under a temporary name must not be written through.
  ASSERT_EQ(link(victim("hard").c_str(), (program / "main.tmp").c_str()), 0);
  {
    FaultServer whole({"--port", std::to_string(TEST_UPDATE_PORT), "--root", server.path()});
    run_freshen();
  }
  EXPECT_EQ(read_text(program / "data.bin"), big);
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  expect_untouched("hard");
}

// A release may carry a new updater (with a new list of trusted keys, say): the running one
// replaces itself, and the next run is the new one.
TEST_F(FreshenSafetyTest, ReleaseThatListsTheUpdaterReplacesItForTheNextRun) {
  const std::string new_updater =
      "#!/bin/sh\necho new updater > \"$(dirname \"$0\")/new-updater-ran.txt\"\n";
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "main 2.0"}, {"freshen", new_updater}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  run_freshen();
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(read_text(program / "freshen"), new_updater);
  EXPECT_EQ(std::filesystem::status(program / "freshen").permissions() &
                std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);
  run_freshen();
  EXPECT_EQ(read_text(program / "new-updater-ran.txt"), "new updater\n");
}

// Built with LAUNCH_WHEN_CURRENT, the updater can stand in for the program's own shortcut.
TEST_F(FreshenSafetyTest, LaunchWhenCurrentStartsTheProgramWhenNothingIsNewOrNoServerAnswers) {
  std::filesystem::copy_file(FRESHEN_LAUNCHING_BINARY, program / "freshen-launching");
  chmod((program / "freshen-launching").c_str(), 0755);
  write_text(program / "main.exe",
             "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started.txt\"\n");
  chmod((program / "main.exe").c_str(), 0755);
  run_freshen("freshen-launching");  // nothing serves
  EXPECT_EQ(wait_for_file(program / "started.txt", "started\n"), "started\n");

  publish_section(server.path(), "update", "1.0", {{"main.exe", read_text(program / "main.exe")}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n[packet]\r\nversion=\r\n");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  EXPECT_EQ(run_freshen("freshen-launching").errors.find(SUpToDate) != std::string::npos, true);
  EXPECT_EQ(wait_for_file(program / "started.txt", "started\nstarted\n"), "started\nstarted\n");

  run_freshen();  // the default build starts nothing when nothing is new
  // A program it started would have written by now, or soon: a while is given to show it.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_text(program / "started.txt"), "started\nstarted\n");
}

// Installed where this user may not write (a program under a system folder, run without the
// rights to change it), the updater says so and changes nothing.
TEST_F(FreshenSafetyTest, FolderThisUserMayNotWriteIsNamedAsTheReasonAndNothingChanges) {
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  write_text(program / "main.exe", "main 1.0");
  const std::vector<std::string> names_before = folder_names(program.path());
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  // The superuser may write anywhere: the run is then made as nobody.
  std::vector<std::string> as_other_user;
  if (geteuid() == 0)
    as_other_user = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  chmod(program.path().c_str(), 0555);
  const CommandResult result = run_freshen("freshen", as_other_user);
  chmod(program.path().c_str(), 0755);

  const std::string expected = "freshen: " + program.path() +
                               "/: this user may not change files in " + program.path() +
                               "/ (Permission denied); run the update as a user who may";
  std::vector<std::string> reasons;
  std::istringstream lines(result.errors);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("freshen: ", 0) == 0) reasons.push_back(line);
  }
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_EQ(reasons[0].rfind(expected, 0), 0u) << reasons[0];
  EXPECT_NE(result.errors.find(std::string(SNoticeCaption) + ": " + SUpdateFailed),
            std::string::npos)
      << result.errors;
  EXPECT_EQ(folder_names(program.path()), names_before);
  EXPECT_EQ(read_text(program / "main.exe"), "main 1.0");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");
}

}  // namespace
