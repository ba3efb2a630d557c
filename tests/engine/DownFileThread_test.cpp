/*
 * Drives TDownFile from a manifest on disk to the installed files, then checks what is left in the
 * program folder, what the display was told and, in one test, which files were requested. The
 * worker takes its inputs from globals such as UpdateBaseUrl, IsPatch and NewVersion and reports
 * through others such as UpdateDone and FileCount, so inputs must be set before Execute and the
 * state reset before another run in the same test. Results can be checked as soon as Execute
 * returns, except for the launched program, which runs on its own and has to be waited for.
 * Failure cases compare snapshots of the whole folder, so an unexpected extra file fails them too.
 */
#include "DownFileThread.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "IBInstatusCallBack.h"
#include "declared_file.h"
#include "file_ops.h"
#include "ini_file.h"
#include "messages.h"
#include "recording_display.h"
#include "scoped_shared_state.h"
#include "test_support.h"
#include "update_settings.h"
#include "update_state.h"

namespace {

using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

// The display records a notice as caption, colon and message, so this is the whole text a failed
// install must produce.
const std::string kFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

// Runs the install worker in this thread against nginx and a temporary program folder, with
// the manifest in place as the check worker leaves it.
class InstallWorkerTest : public ::testing::Test {
 protected:
  // Points the worker's globals at this test's own server and folder. Tests that start another
  // server overwrite UpdateBaseUrl later, but still before Execute.
  void SetUp() override {
    UseStatusDisplay(display);
    UpdateBaseUrl = nginx.base_url();
    ProgramDirectory = program.directory();
    InstallLaunchDelay = 0ms;
    StatusCallback = &callback;
  }

  // The manifest as the check worker left it: the server's update.txt as update.tmp.
  void install(const std::string& section, const std::string& version) {
    // Copied straight from the server folder, not over HTTP, so a request log shows the release
    // files alone.
    write_text(program / "update.tmp", read_text(server / "update.txt"));
    // The worker is not handed the section name: "packet" sets IsPatch, and any other name, such
    // as "update", clears it.
    IsPatch = section == "packet";
    NewVersion = version;
    TDownFile(IniText(read_text(program / "update.tmp"))).Execute();
  }

  // The installed release before an install that must fail, and what must hold after it.
  void expect_failure_leaves_release(const Files& before, const std::string& context) {
    // Comparing the whole list demands exactly one notice, so a second message for the same
    // failure is an error too.
    EXPECT_EQ(display->events_of("notice "), std::vector<std::string>{kFailed}) << context;
    EXPECT_FALSE(UpdateDone.load()) << context;
    Files after = snapshot(program.path());
    // A failed install must leave the manifest copy in place. It is then dropped from the
    // comparison, because callers take their snapshot while no update.tmp exists.
    EXPECT_EQ(after.count("update.tmp"), 1u) << context;
    after.erase("update.tmp");
    // Every failure leaves its reason for people to report.
    EXPECT_NE(after["freshen.log"].find("freshen: "), std::string::npos) << context;
    // The lookup above inserts an empty entry when the log is missing, so that check fails instead
    // of throwing. The entry goes here either way.
    after.erase("freshen.log");
    // In a loop of cases the log of an earlier failure is already in the first snapshot, so both
    // sides are compared without it.
    Files expected = before;
    expected.erase("freshen.log");
    EXPECT_EQ(after, expected) << context;
  }

  // Members are built in this order and destroyed in reverse: nginx needs the path of server and
  // is gone before that folder is, and shared_state outlives callback, which StatusCallback points
  // to.
  ScopedSharedState shared_state;
  TempFolder program;
  TempFolder server;
  NginxServer nginx{server.path()};
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
  TBindStatusCallback callback;
};

// The first file is a script that writes launched.txt beside itself, which makes the launch
// visible from outside. The last one lies in a subfolder, so paths with a slash are covered.
const std::vector<ReleaseFile> kRelease = {
    {"main.exe", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/launched.txt\"\n"},
    {"core.dll", std::string(300000, 'c')},
    {"data/level.pak", "level"},
};

TEST_F(InstallWorkerTest, InstallsVerifiedFilesThenRecordsAndLaunches) {
  mkdir((server / "data").c_str(), 0755);
  mkdir((program / "data").c_str(), 0755);
  publish_section(server.path(), "update", "3.0.1", kRelease, "main.exe");
  write_text(program / "core.dll", "old core");

  install("update", "3.0.1");

  EXPECT_TRUE(UpdateDone.load());
  EXPECT_EQ(FileCount, 3);
  EXPECT_EQ(FileIndex, 3);
  for (const ReleaseFile& file : kRelease) EXPECT_EQ(read_text(program / file.name), file.content);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "3.0.1");
  EXPECT_EQ(ReadIniString(program / "update.ini", "packet", "version"), "");
  // The script is a separate process and may finish after Execute returns. This wait must also
  // come before the folder listing below, which expects launched.txt.
  EXPECT_EQ(wait_for_file(program / "launched.txt", "ran\n"), "ran\n")
      << "execute_file was not started";
  // The exact list also proves that update.tmp and the downloads' temporary files are gone and
  // that a successful install writes no freshen.log.
  EXPECT_EQ(folder_entries(program.path()),
            (std::vector<std::string>{"core.dll", "data", "freshen.state", "launched.txt",
                                      "main.exe", "update.ini"}));
  EXPECT_EQ(folder_entries(program / "data"), std::vector<std::string>{"level.pak"});
  EXPECT_TRUE(display->events_of("notice ").empty());

  // Each file ends at 100% with its own number, and the last one announces the copying.
  std::vector<std::string> texts = display->events_of("text ");
  // Three closing lines, one for each file, and the copying text make at least four. How many
  // steps come between depends on timing, so just the 100% lines are picked out and compared.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.back(), SCopying);
  std::vector<std::string> finals;
  for (const std::string& text : texts) {
    if (text.find("100% (") != std::string::npos) finals.push_back(text);
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"更新进度：100% (1/3)", "更新进度：100% (2/3)",
                                              "更新进度：100% (3/3)"}));
}

TEST_F(InstallWorkerTest, ListedFilesKeepToTheRateLimit) {
  // Two files of 600 000 bytes at 1 MB/s: together at least 1.2 s, give or take a tenth.
  publish_section(server.path(), "update", "2",
                  {{"main.exe", std::string(600000, 'm')}, {"core.dll", std::string(600000, 'c')}});
  DownloadRateLimit = 1'000'000;
  const auto start = std::chrono::steady_clock::now();
  install("update", "2");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(UpdateDone.load());
  EXPECT_EQ(read_text(program / "core.dll"), std::string(600000, 'c'));
  // The bound is 1.08 s. Two files fetched side by side, each with a limit of its own, would take
  // about 0.6 s and fail. There is no upper bound, so a slow machine does no harm.
  EXPECT_GE(took.count(), 0.9 * 1.2);
}

TEST_F(InstallWorkerTest, DataPatchUsesOnlyItsOwnSection) {
  publish_section(server.path(), "update", "3.0.1", {{"main.exe", "program"}});
  publish_section(server.path(), "packet", "patch-12",
                  {{"maps.big.dat", "maps"}, {"sound.dat", "s"}});
  write_text(program / "update.ini", "[update]\r\nversion=3.0.1\r\n");

  install("packet", "patch-12");

  EXPECT_TRUE(UpdateDone.load());
  // The patch adds its own section after the existing one and leaves the program's version at
  // 3.0.1.
  EXPECT_EQ(read_text(program / "update.ini"),
            "[update]\r\nversion=3.0.1\r\n[packet]\r\nversion=patch-12\r\n");
  EXPECT_EQ(read_text(program / "maps.big.dat"), "maps");
  // main.exe is listed under update alone, so finding it here would mean the worker had read the
  // wrong section's list.
  EXPECT_FALSE(path_exists(program / "main.exe"));
}

TEST_F(InstallWorkerTest, EmptyListRecordsNothingButFinishes) {
  // Nothing is downloaded in this test, so the program to launch must already be in place and
  // executable.
  write_text(program / "main.exe", "#!/bin/sh\ntouch \"$(dirname \"$0\")/launched.txt\"\n");
  chmod((program / "main.exe").c_str(), 0755);
  publish_section(server.path(), "update", "4.0", {}, "main.exe");

  install("update", "4.0");

  EXPECT_TRUE(UpdateDone.load());
  EXPECT_EQ(FileCount, 0);
  EXPECT_EQ(FileIndex, 0);
  // With no files installed no version is recorded, yet the run still counts as done and clears
  // its manifest copy.
  EXPECT_FALSE(path_exists(program / "update.ini"));
  EXPECT_FALSE(path_exists(program / "update.tmp"));
  EXPECT_EQ(wait_for_file(program / "launched.txt", ""), "") << "execute_file was not started";
}

TEST_F(InstallWorkerTest, EntryListedTwiceIsInstalledOnce) {
  publish_section(server.path(), "update", "2", {{"main.exe", "new"}, {"main.exe", "new"}});
  install("update", "2");
  EXPECT_TRUE(UpdateDone.load());
  // The count is of list entries, not of distinct names, so the duplicate is included.
  EXPECT_EQ(FileCount, 2);
  EXPECT_EQ(read_text(program / "main.exe"), "new");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2");
}

// Writes a manifest by hand (with names the publisher would refuse) and signs it.
void write_signed_manifest(const std::string& server, const std::string& files,
                           const std::string& hashes) {
  write_text(server + "/update.txt",
             "[update]\nversion=9\nfiles=" + files + "\n[update.hashes]\n" + hashes);
  sign_with_minisign(server + "/update.txt");
}

// Builds one entry as NAME=SIZE HASH: for main.exe holding "new" it starts "main.exe=3 " and ends
// with the SHA-256 of those three bytes.
std::string hash_line(const std::string& name, const std::string& content) {
  return name + "=" + std::to_string(content.size()) + " " + sha256_hex(content) + "\n";
}

TEST_F(InstallWorkerTest, EveryBadInputLeavesTheInstalledReleaseAsItWas) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> prepare;
  } cases[] = {
      {"size differs",
       [](const std::string& s) {
         // The hash is right and only the size is wrong, 2 for three bytes, so a check of the hash
         // alone would let this through.
         write_signed_manifest(s, "main.exe", "main.exe=2 " + sha256_hex("new") + "\n");
         write_text(s + "/main.exe", "new");
       }},
      {"hash differs",
       [](const std::string& s) {
         write_signed_manifest(s, "main.exe", hash_line("main.exe", "new"));
         // "bad" is as long as "new", so the size agrees and only the hash can tell them apart.
         write_text(s + "/main.exe", "bad");
       }},
      {"endless answer",
       [](const std::string& s) {
         write_signed_manifest(s, "main.exe", hash_line("main.exe", "new"));
         // 10 485 760 bytes are offered where 3 are declared.
         write_text(s + "/main.exe", std::string(10 << 20, 'x'));
       }},
      {"no hash entry",
       [](const std::string& s) {
         // core.dll is listed and served but has no entry among the hashes, so there is nothing to
         // verify it against.
         write_signed_manifest(s, "main.exe|core.dll", hash_line("main.exe", "new"));
         write_text(s + "/main.exe", "new");
         write_text(s + "/core.dll", "new");
       }},
      // Of other content than main.exe's, which would otherwise be copied from it.
      {"missing file",
       [](const std::string& s) {
         write_signed_manifest(s, "main.exe|core.dll",
                               hash_line("main.exe", "new") + hash_line("core.dll", "core new"));
         write_text(s + "/main.exe", "new");
       }},
  };
  for (const auto& c : cases) {
    TempFolder case_server;
    NginxServer case_nginx(case_server.path());
    UpdateBaseUrl = case_nginx.base_url();
    write_text(program / "main.exe", "old");
    write_text(program / "core.dll", "old");
    write_text(program / "update.ini", "[update]\r\nversion=8\r\n");
    // The previous case failed and left its manifest copy behind. It must go before the snapshot,
    // or the comparison would expect it.
    delete_file(program / "update.tmp");
    const Files before = snapshot(program.path());
    c.prepare(case_server.path());
    ResetUpdateStateForTesting();
    StatusCallback = &callback;
    display->clear();
    write_text(program / "update.tmp", read_text(case_server / "update.txt"));
    NewVersion = "9";
    const auto start = std::chrono::steady_clock::now();
    TDownFile(IniText(read_text(program / "update.tmp"))).Execute();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
    // A file downloaded before the failing one may stay as its temporary file.
    std::filesystem::remove(program / "main.tmp");
    expect_failure_leaves_release(before, c.name);
  }
}

TEST_F(InstallWorkerTest, ThousandsOfFilesWithClashingTemporaryNamesAndNewFoldersInstall) {
  std::vector<ReleaseFile> release;
  for (int i = 0; i < 2000; ++i) {
    // The number repeats after 1000 and the folder after 7: i = 5 gives assets/set5/a5.png and i =
    // 1005 gives assets/set4/a5.jpg. All 2000 paths are distinct.
    const std::string folder = "assets/set" + std::to_string(i % 7) + "/";
    release.push_back({folder + "a" + std::to_string(i % 1000) + (i < 1000 ? ".png" : ".jpg"),
                       "image " + std::to_string(i)});
  }
  // A temporary file takes the name with .tmp for its extension, so this one would be update.tmp,
  // where the manifest copy lies.
  release.push_back({"update.dat", "over the manifest's copy"});
  release.push_back({"main.exe", "main"});
  // Shares the stem of main.exe, so both would download to main.tmp if the names were not kept
  // apart.
  release.push_back({"main.dll", "main library"});
  // Folders are made on the server side only; the worker has to create them in the program folder.
  for (int i = 0; i < 7; ++i)
    std::filesystem::create_directories(server / ("assets/set" + std::to_string(i)));
  publish_section(server.path(), "update", "2.0", release);
  // Guards the test itself: should the names get shorter, the list would no longer be the very
  // long value this case is about.
  ASSERT_GT(ReadIniString(server / "update.txt", "update", "files").size(), 30000u);

  install("update", "2.0");

  EXPECT_EQ(display->events_of("notice "), std::vector<std::string>{});
  EXPECT_TRUE(UpdateDone.load());
  EXPECT_EQ(FileCount, 2003);
  for (const ReleaseFile& file : release)
    ASSERT_EQ(read_text(program / file.name), file.content) << file.name;
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  for (const auto& [name, content] : snapshot(program.path())) {
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name << " was left behind";
  }
}

TEST_F(InstallWorkerTest, FilesAlreadyInPlaceAreNotFetchedAgain) {
  const std::vector<ReleaseFile> release = {{"main.exe", "main 2.0"},
                                            {"core.dll", "core 1.0 and 2.0"},
                                            {"data.pak", std::string(100000, 'd')}};
  publish_section(server.path(), "update", "2.0", release);
  write_text(program / "core.dll", "core 1.0 and 2.0");        // as declared
  write_text(program / "data.pak", std::string(100000, 'x'));  // same size, other bytes
  write_text(program / "main.exe", "main 1.0");
  const std::string log = server / "requests.log";
  FaultServer logging({"--root", server.path(), "--log", log});
  // The same folder is now served by the logging server, in place of the fixture's nginx.
  UpdateBaseUrl = logging.url("");

  install("update", "2.0");
  EXPECT_TRUE(UpdateDone.load());
  for (const ReleaseFile& file : release) EXPECT_EQ(read_text(program / file.name), file.content);
  EXPECT_EQ(read_text(log), "/main.exe\n/data.pak\n") << "core.dll was already in place";
  // Every entry still takes its turn in the progress, the skipped one at 100%.
  EXPECT_EQ(display->events_of("text ")[0].rfind("更新进度：", 0), 0u);
  std::vector<std::string> finals;
  for (const std::string& text : display->events_of("text ")) {
    if (text.find("100% (") != std::string::npos) finals.push_back(text);
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"更新进度：100% (1/3)", "更新进度：100% (2/3)",
                                              "更新进度：100% (3/3)"}));

  // The next install of the same files does not fetch them: the state file knows them by
  // size, times and identity (a stamp taken so soon after a change is checked by hashing the
  // file again). A file changed behind its back is hashed again.
  write_text(log, "");
  display->clear();
  // UpdateDone is still true from the first install and could hide a second one that did nothing.
  ResetUpdateStateForTesting();
  StatusCallback = &callback;
  // The size stays at 100000 bytes, so a comparison of sizes alone would miss the change.
  write_text(program / "data.pak", std::string(100000, 'y'));
  install("update", "2.0");
  EXPECT_TRUE(UpdateDone.load());
  EXPECT_EQ(read_text(log), "/data.pak\n");
  EXPECT_EQ(read_text(program / "data.pak"), std::string(100000, 'd'));

  // Proof that an unchanged file is not read: the state file's word is taken for it. (Only the
  // updater's own user can write that file, and it could as well write the file itself.)
  const std::string state = read_text(program / "freshen.state");
  const std::size_t line = state.find("core.dll=");
  ASSERT_NE(line, std::string::npos);
  // Cuts out the entry up to the end of its line. core.dll was never fetched, so this shows that a
  // file merely found in place is remembered with its hash as well.
  const std::string remembered = state.substr(line, state.find('\n', line) - line);
  EXPECT_NE(remembered.find(sha256_hex("core 1.0 and 2.0")), std::string::npos) << remembered;
}

TEST_F(InstallWorkerTest, NamesOutsideTheProgramDirectoryAreNeverWritten) {
  // A climb to the parent folder, an absolute path, a drive prefix, and backslashes that enter a
  // and then go up twice, ending one level above the program folder.
  for (const char* name : {"../escaped.txt", "/tmp/freshen-escaped.txt", "C:x", "a\\..\\..\\x"}) {
    TempFolder case_server;
    NginxServer case_nginx(case_server.path());
    UpdateBaseUrl = case_nginx.base_url();
    write_signed_manifest(case_server.path(), name, hash_line(name, "evil"));
    write_text(program / "update.ini", "[update]\r\nversion=8\r\n");
    delete_file(program / "update.tmp");
    const Files before = snapshot(program.path());
    ResetUpdateStateForTesting();
    display->clear();
    write_text(program / "update.tmp", read_text(case_server / "update.txt"));
    TDownFile(IniText(read_text(program / "update.tmp"))).Execute();
    expect_failure_leaves_release(before, name);
    // The temporary names are checked because a download is written there before it takes its
    // final name.
    EXPECT_FALSE(path_exists(program.path() + "/../escaped.tmp")) << name;
    EXPECT_FALSE(path_exists("/tmp/freshen-escaped.tmp")) << name;
  }
}

TEST_F(InstallWorkerTest, FileThatCannotBePutInPlaceFailsWithoutRecording) {
  publish_section(server.path(), "update", "2", {{"main.exe", "new"}, {"core.dll", "new"}},
                  "main.exe");
  // A plain file cannot be renamed over a folder, so this entry fails even though its content is
  // good.
  mkdir((program / "core.dll").c_str(), 0755);  // a folder where a file must go
  write_text(program / "update.ini", "[update]\r\nversion=1\r\n");

  install("update", "2");

  EXPECT_EQ(display->events_of("notice "), std::vector<std::string>{kFailed});
  EXPECT_FALSE(UpdateDone.load());
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1");
  // The download that found no place must be cleaned up, and the recorded version stays at 1.
  EXPECT_FALSE(path_exists(program / "core.tmp"));
}

TEST_F(InstallWorkerTest, ReadOnlyProgramFolderFailsCleanly) {
  publish_section(server.path(), "update", "2", {{"main.exe", "new"}});
  write_text(program / "main.exe", "old");
  write_text(program / "update.ini", "[update]\r\nversion=1\r\n");
  // Written before the folder becomes read-only, since no new file can be created in it
  // afterwards.
  write_text(program / "update.tmp", read_text(server / "update.txt"));
  chmod(program.path().c_str(), 0555);
  const Files before = snapshot(program.path());
  // Root ignores permission bits, so the worker has to run as an ordinary user for 0555 to have
  // any effect. The outcome comes back as a number, 1 when the update was not done.
  const int result = run_as_ordinary_user([&] {
    NewVersion = "2";
    TDownFile(IniText(read_text(program / "update.tmp"))).Execute();
    return UpdateDone.load() ? 0 : 1;
  });
  EXPECT_EQ(result, 1);
  // Unlike the other failures this one leaves no freshen.log, because the folder takes no new
  // files; the manifest copy also stays as it was.
  EXPECT_EQ(snapshot(program.path()), before);
}

}  // namespace
