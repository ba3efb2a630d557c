// The real freshen executable, copied into a temporary program folder and run as a user would,
// against nginx on the port it was built for. Without a display it reports on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "file_ops.h"
#include "ini_file.h"
#include "messages.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kConnectFailed = std::string(SNoticeCaption) + ": " + SConnectFailed;
const std::string kUpdateFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

// The status texts and notices, as the user sees them.
Lines lines_of(const std::string& text) {
  Lines lines;
  for (const std::string& line : lines_in(text)) {
    if (!is_reason_line(line)) lines.push_back(line);
  }
  return lines;
}

// The status lines that are not progress percentages, which depend on timing.
Lines milestones(const std::string& text) {
  Lines kept;
  for (const std::string& line : lines_of(text)) {
    if (line.find("% (") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

class FreshenRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
  }

  void serve(const std::string& extra_config = "") {
    nginx = std::make_unique<NginxServer>(server.path(), TEST_UPDATE_PORT, extra_config);
  }

  CommandResult run_freshen(const std::string& working_directory = "") {
    return run({program / "freshen"}, working_directory);
  }

  // Runs command (an updater, possibly behind setpriv) as a user would, without a display.
  CommandResult run(const std::vector<std::string>& command,
                    const std::string& working_directory = "") {
    CommandResult result = run_headless_to_success(
        command, working_directory.empty() ? program.path() : working_directory);
    EXPECT_EQ(result.output, "") << "nothing goes to standard output";
    return result;
  }

  // The program folder without the updater itself.
  std::map<std::string, std::string> installed() {
    auto files = snapshot(program.path());
    files.erase("freshen");
    files.erase("freshen.log");  // the updater's own, checked where a run fails
    files.erase("freshen.state");
    files.erase("freshen.lock");
    return files;
  }

  // Empties the program folder but for the updater.
  void clear_program_folder() {
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen") std::filesystem::remove_all(program / name);
    }
  }

  void publish_worked_example() {
    publish_section(
        server.path(), "update", "3.0.1",
        {{"main.exe", "#!/bin/sh\necho 3.0.1 >> launched-main.txt\n"}, {"core.dll", "core 3.0.1"}},
        "main.exe");
    publish_section(server.path(), "packet", "patch-12",
                    {{"maps.big.dat", std::string(200000, 'm')}, {"sound.dat", "sound 12"}},
                    "main.exe");
    // The worked example lists the patch with a final separator, which adds no entry.
    write_text(server / "update.txt",
               std::string(read_text(server / "update.txt"))
                   .replace(read_text(server / "update.txt").find("files=maps.big.dat|sound.dat"),
                            28, "files=maps.big.dat|sound.dat|"));
    sign_with_minisign(server / "update.txt");
  }

  TempFolder program;
  TempFolder server;
  std::unique_ptr<NginxServer> nginx;
};

TEST_F(FreshenRunTest, ServerUnreachableShowsConnectionFailure) {
  write_text(program / "update.tmp", "left from an earlier run");
  const auto start = std::chrono::steady_clock::now();
  const CommandResult result = run_freshen();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(lines_of(result.errors), (Lines{SConnecting, kConnectFailed}));
  EXPECT_TRUE(installed().empty()) << "update.tmp is deleted";
}

TEST_F(FreshenRunTest, WorkedExampleInstallsProgramThenPatchThenNothing) {
  publish_worked_example();
  serve();
  write_text(program / "main.exe", "main 3.0.0");
  chmod((program / "main.exe").c_str(), 0755);  // a program, which its new release stays
  write_text(program / "update.ini", "[update]\nversion=3.0.0\n[packet]\nversion=patch-11\n");

  CommandResult first = run_freshen();
  EXPECT_EQ(milestones(first.errors), (Lines{SConnecting, SNewProgram, SCopying})) << first.errors;
  EXPECT_EQ(read_text(program / "core.dll"), "core 3.0.1");
  EXPECT_EQ(read_text(program / "update.ini"),
            "[update]\nversion=3.0.1\n[packet]\nversion=patch-11\n");
  EXPECT_FALSE(path_exists(program / "maps.big.dat"));

  CommandResult second = run_freshen();
  EXPECT_EQ(milestones(second.errors), (Lines{SConnecting, SNewPatch, SCopying}));
  EXPECT_EQ(lines_of(second.errors)[2].rfind("更新进度：", 0), 0u);
  EXPECT_EQ(read_text(program / "sound.dat"), "sound 12");
  EXPECT_EQ(read_text(program / "update.ini"),
            "[update]\nversion=3.0.1\n[packet]\nversion=patch-12\n");

  const auto before = installed();
  CommandResult third = run_freshen();
  EXPECT_EQ(lines_of(third.errors), (Lines{SConnecting, SUpToDate}));
  EXPECT_EQ(installed(), before);
  EXPECT_FALSE(path_exists(program / "update.tmp"));
}

TEST_F(FreshenRunTest, MissingRecordReinstallsTheProgramThenThePatch) {
  publish_worked_example();
  serve();

  EXPECT_EQ(milestones(run_freshen().errors), (Lines{SConnecting, SConfigMissing, SCopying}));
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=3.0.1\r\n");
  // The next run ends the program the last one started, a script, if it still runs.
  EXPECT_EQ(wait_for_file(program / "launched-main.txt", "3.0.1\n"), "3.0.1\n");
  EXPECT_EQ(milestones(run_freshen().errors), (Lines{SConnecting, SNewPatch, SCopying}));
  EXPECT_EQ(read_text(program / "update.ini"),
            "[update]\r\nversion=3.0.1\r\n[packet]\r\nversion=patch-12\r\n");
  EXPECT_EQ(lines_of(run_freshen().errors), (Lines{SConnecting, SUpToDate}));
  // Both installs started main.exe, which notes each start.
  EXPECT_EQ(wait_for_file(program / "launched-main.txt", "3.0.1\n3.0.1\n"), "3.0.1\n3.0.1\n");
  EXPECT_EQ(folder_entries(program.path()),
            (Lines{"core.dll", "freshen", "freshen.lock", "freshen.state", "launched-main.txt",
                   "main.exe", "maps.big.dat", "sound.dat", "update.ini"}));
}

TEST_F(FreshenRunTest, VersionsThatDifferOnlyInCaseAreNew) {
  publish_section(server.path(), "update", "Beta", {{"main.exe", "beta"}});
  serve();
  write_text(program / "update.ini", "[update]\r\nversion=beta\r\n");
  EXPECT_EQ(milestones(run_freshen().errors), (Lines{SConnecting, SNewProgram, SCopying}));
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=Beta\r\n");
}

TEST_F(FreshenRunTest, ErrorPageInsteadOfAManifestNeverPassesForSuccess) {
  write_text(server / "update.txt", "<html><body>404 Not Found</body></html>\n");
  serve();
  write_text(program / "main.exe", "installed");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const auto before = installed();
  const CommandResult result = run_freshen();
  // Nothing is read from a manifest before its signature checks out: no outcome is shown.
  EXPECT_EQ(lines_of(result.errors), (Lines{SConnecting, kUpdateFailed}));
  EXPECT_EQ(installed(), before) << "the rejected manifest is not kept";
}

TEST_F(FreshenRunTest, EachFailureLeavesItsReasonOnStandardErrorAndInTheLog) {
  const struct {
    const char* name;
    std::function<void(const std::string& server, const std::string& program)> break_it;
    const char* reason;
  } cases[] = {
      {"missing file",
       [](const std::string& s, const std::string&) { delete_file(s + "/core.dll"); },
       "freshen: core.dll: http://127.0.0.1:"},
      {"hash mismatch",
       [](const std::string& s, const std::string&) { write_text(s + "/core.dll", "core 9.9"); },
       "freshen: core.dll: SHA-256 differs from the manifest"},
      {"refused signature",
       [](const std::string& s, const std::string&) {
         write_text(s + "/update.txt", read_text(s + "/update.txt") + "\n");
       },
       "freshen: update.txt.minisig: "},
      {"rename",
       [](const std::string&, const std::string& p) { mkdir((p + "/core.dll").c_str(), 0755); },
       "freshen: core.dll: replace "},
  };
  serve();
  for (const auto& c : cases) {
    std::filesystem::remove_all(server.path());
    std::filesystem::create_directories(server.path());
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen") std::filesystem::remove_all(program / name);
    }
    publish_section(server.path(), "update", "2.0",
                    {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    c.break_it(server.path(), program.path());

    const CommandResult result = run_freshen();
    EXPECT_EQ(lines_of(result.errors).back(), kUpdateFailed) << c.name;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << c.name << ": " << result.errors;
    EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << c.name << ": " << reasons[0];
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reasons[0] + "\n") << c.name;
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0") << c.name;
  }
}

// Only a record that is missing counts as missing: a record that is there but cannot be read,
// like a state file that cannot be read, ends the run with its reason before anything is
// fetched, rather than reinstalling the program or dropping the floor against replays.
TEST_F(FreshenRunTest, RecordOrStateThatCannotBeReadEndsTheRunBeforeAnythingIsFetched) {
  const struct {
    const char* name;
    const char* file;
    bool is_folder;  // a folder at the name; otherwise a file this user may not read
    const char* why;
  } cases[] = {
      {"record is a folder", "update.ini", true, "read %: Is a directory"},
      {"record may not be read", "update.ini", false, "open %: Permission denied"},
      {"state is a folder", "freshen.state", true, "read %: Is a directory"},
      {"state may not be read", "freshen.state", false, "open %: Permission denied"},
  };
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  const std::string requests = server / "requests.log";
  FaultServer serving(
      {"--port", std::to_string(TEST_UPDATE_PORT), "--root", server.path(), "--log", requests});
  // The superuser reads anything: a file it may not read is tried as nobody, in a folder that
  // nobody may write in.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                              "--clear-groups"};
  chmod(program.path().c_str(), 0777);
  for (const auto& c : cases) {
    clear_program_folder();
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    const std::string path = program / c.file;
    std::filesystem::remove(path);
    if (c.is_folder) {
      mkdir(path.c_str(), 0755);
    } else {
      write_text(path, "[update]\r\nversion=1.0\r\n[trust]\r\nnewest_signature=1\r\n");
      chmod(path.c_str(), 0);
    }
    std::vector<std::string> command = {program / "freshen"};
    if (!c.is_folder && geteuid() == 0)
      command.insert(command.begin(), as_nobody.begin(), as_nobody.end());
    delete_file(requests);

    const CommandResult result = run(command);
    EXPECT_EQ(lines_of(result.errors), (Lines{SConnecting, kUpdateFailed}))
        << c.name << ": " << result.errors;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << c.name << ": " << result.errors;
    std::string why = c.why;
    why.replace(why.find('%'), 1, path);
    EXPECT_EQ(reasons[0], "freshen: " + std::string(c.file) + ": " + why) << c.name;
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reasons[0] + "\n") << c.name;
    EXPECT_FALSE(path_exists(requests)) << c.name << ": fetched " << read_text(requests);
    EXPECT_EQ(read_text(program / "main.exe"), "main 1.0") << c.name;
  }
  chmod(program.path().c_str(), 0700);
}

// The release is in place and recorded, but the program it names cannot be started: the user,
// waiting for the program, sees the failure notice, and the reason names the program.
TEST_F(FreshenRunTest, ProgramThatCannotBeStartedLeavesItsReasonAndTheNotice) {
  const struct {
    const char* name;
    std::string content;
    const char* why;
  } cases[] = {
      {"its interpreter is missing", "#!/nonexistent/interpreter\n", "No such file or directory"},
      {"not a program this system runs", std::string("\x7f") + "ELF and nothing more",
       "Exec format error"},
  };
  serve();
  for (const auto& c : cases) {
    clear_program_folder();
    publish_section(server.path(), "update", "2.0",
                    {{"main.exe", c.content}, {"core.dll", "core 2.0"}}, "main.exe");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

    const CommandResult result = run_freshen();
    EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying, kUpdateFailed}))
        << c.name << ": " << result.errors;
    EXPECT_EQ(reasons_in(result.errors),
              Lines{"freshen: main.exe: start " + program / "main.exe" + ": " + c.why})
        << c.name;
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")),
              "freshen: main.exe: start " + program / "main.exe" + ": " + c.why + "\n")
        << c.name;
    EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=2.0\r\n") << c.name;
    EXPECT_EQ(read_text(program / "main.exe"), c.content) << c.name;
  }

  // Built to stand in for the program's shortcut, the updater that finds nothing new tells of
  // a program that does not start as well.
  std::filesystem::copy_file(FRESHEN_LAUNCHING_BINARY, program / "freshen-launching");
  chmod((program / "freshen-launching").c_str(), 0755);
  const CommandResult current = run({program / "freshen-launching"});
  EXPECT_EQ(lines_of(current.errors), (Lines{SConnecting, SUpToDate, kUpdateFailed}))
      << current.errors;
  EXPECT_EQ(reasons_in(current.errors),
            Lines{"freshen: main.exe: start " + program / "main.exe" + ": Exec format error"});
}

// freshen-publish verify applies the updater's own rule: what the updater refuses, verify
// refuses in the same words, also the floor of an updater's state file.
TEST_F(FreshenRunTest, PublisherVerifyRefusesWhatTheUpdaterRefusesInItsWords) {
  TempFolder keys;
  write_text(keys / "test.pub",
             "untrusted comment: the test key\n" + std::string(TEST_PUBLIC_KEY) + "\n");
  ASSERT_EQ(run_command(
                {"minisign", "-G", "-W", "-f", "-p", keys / "other.pub", "-s", keys / "other.key"})
                .exit_code,
            0);
  const std::uint64_t now = seconds_now();
  // The updater accepts a manifest signed a while ago, which becomes its floor.
  publish_section(server.path(), "update", "1.0", {{"main.exe", "main 1.0"}});
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(now - 1000));
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  serve();
  ASSERT_EQ(lines_of(run_freshen().errors), (Lines{SConnecting, SUpToDate}));

  const struct {
    const char* name;
    std::string trusted_comment;
    std::string secret_key;
  } cases[] = {
      {"expired", trusted_comment_at(now - 100, now - 10), ""},
      {"no timestamp", "file:update.txt", ""},
      {"older than the one accepted", trusted_comment_at(now - 2000), ""},
      {"another key", "", keys / "other.key"},
  };
  // The clock's reading differs from one program to the next.
  const auto without_clock = [](const std::string& text) {
    return text.substr(0, text.find("; the clock says"));
  };
  for (const auto& c : cases) {
    sign_with_minisign(server / "update.txt", false, c.trusted_comment, c.secret_key);
    const Lines reasons = reasons_in(run_freshen().errors);
    ASSERT_EQ(reasons.size(), 1u) << c.name;
    const std::string updater_says = "freshen: update.txt.minisig: ";
    ASSERT_EQ(reasons[0].rfind(updater_says, 0), 0u) << reasons[0];

    const CommandResult verified =
        run_command({FRESHEN_PUBLISH_BINARY, "verify", "--server", server.path(), "-p",
                     keys / "test.pub", "--state", program / "freshen.state"});
    EXPECT_EQ(verified.exit_code, 1) << c.name << ": " << verified.output;
    EXPECT_EQ(without_clock(verified.errors),
              without_clock("freshen-publish: " + server / "update.txt.minisig: " +
                            reasons[0].substr(updater_says.size()) + "\n"))
        << c.name;
  }
}

TEST_F(FreshenRunTest, LogKeepsItsNewestHalf) {
  // An old log just under its limit: the next failure halves it and keeps the new line.
  std::string old_log;
  for (int i = 0; old_log.size() < 256 * 1024 - 40; ++i)
    old_log += "freshen: old line " + std::to_string(i) + "\n";
  write_text(program / "freshen.log", old_log);
  const CommandResult result = run_freshen();  // nothing serves
  const std::string log = read_text(program / "freshen.log");
  EXPECT_LT(log.size(), 256u * 1024 / 2 + 1024);
  EXPECT_GT(log.size(), 256u * 1024 / 2 - 1024);
  EXPECT_EQ(log.rfind("freshen: old line ", 0), 0u) << "cut at a line's start";
  EXPECT_EQ(log.substr(log.size() - reasons_in(result.errors).back().size() - 1),
            reasons_in(result.errors).back() + "\n");
}

TEST_F(FreshenRunTest, RunFromElsewhereWorksBesideItsExecutableAndLaunchesTheProgram) {
  TempFolder elsewhere;
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "#!/bin/sh\necho started > marker.txt\n"}}, "main.exe");
  serve();
  const auto start = std::chrono::steady_clock::now();
  run_freshen(elsewhere.path());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s) << "the launch waits two seconds";
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=2.0\r\n");
  // The launched program inherits the updater's working directory.
  EXPECT_EQ(wait_for_file(elsewhere / "marker.txt", "started\n"), "started\n");
  EXPECT_EQ(folder_entries(elsewhere.path()), Lines{"marker.txt"});
}

TEST_F(FreshenRunTest, InterruptedInstallIsRepairedByTheNextRun) {
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2"}, {"core.dll", "core 2"}});
  serve();
  // As a run that was killed between its two files leaves the folder.
  write_text(program / "main.exe", "main 2");
  write_text(program / "core.dll", "core 1");
  write_text(program / "core.tmp", "core 2");
  write_text(program / "update.tmp", read_text(server / "update.txt"));
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  EXPECT_EQ(milestones(run_freshen().errors), (Lines{SConnecting, SNewProgram, SCopying}));
  EXPECT_EQ(installed(),
            (std::map<std::string, std::string>{{"main.exe", "main 2"},
                                                {"core.dll", "core 2"},
                                                {"update.ini", "[update]\r\nversion=2.0\r\n"}}));
}

// The program is a shell under the program's name: ended, it notes which core.dll it saw, which
// tells whether it was ended before the release went in place.
TEST_F(FreshenRunTest, RunningProgramIsEndedOnlyToInstallAndBeforeTheFirstFileGoesInPlace) {
  std::filesystem::copy_file("/bin/bash", program / "main.exe");
  chmod((program / "main.exe").c_str(), 0755);
  write_text(program / "core.dll", "core 1");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const auto start_program = [&] {
    auto running = std::make_unique<ChildProcess>(std::vector<std::string>{
        program / "main.exe", "-c",
        "trap 'cat \"$0\"/core.dll > \"$0\"/ended.txt; exit 0' TERM; while :; do sleep 0.1; done",
        program.path()});
    EXPECT_TRUE(running->wait_until_running(program / "main.exe"));
    return running;
  };
  const auto running = start_program();
  run_freshen();  // no server
  publish_section(server.path(), "update", "1.0", {{"core.dll", "core 1"}});
  serve();
  run_freshen();  // nothing new
  EXPECT_EQ(running->wait_for_exit(500ms), -1) << "ended with nothing to install";
  EXPECT_FALSE(path_exists(program / "ended.txt"));

  publish_section(server.path(), "update", "2.0", {{"core.dll", "core 2"}});
  run_freshen();
  EXPECT_NE(running->wait_for_exit(kPatientWait), -1) << "main.exe is still running";
  EXPECT_EQ(read_text(program / "ended.txt"), "core 1") << "ended after core.dll was replaced";
  EXPECT_EQ(read_text(program / "core.dll"), "core 2");
}

}  // namespace
