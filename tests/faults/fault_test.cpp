// Faults a real user meets, against the real freshen executable: a disk that fills up, a
// process killed half way, servers that misbehave, and a system out of threads. Each must end
// in the documented outcome without losing the installed release or recording one that is not
// in place.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "messages.h"
#include "release_objects.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;

const std::string kUpdateFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override { install_updater(); }

  void install_updater() {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen",
                               std::filesystem::copy_options::overwrite_existing);
    chmod((program / "freshen").c_str(), 0755);
  }

  CommandResult run_freshen(const std::map<std::string, std::string>& environment = {}) {
    CommandOptions options;
    options.set_environment = environment;
    options.timeout = 150s;
    return run_headless_to_success({program / "freshen"}, program.path(), options);
  }

  void install_old_release() {
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "core.dll", "core 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  }

  Files installed() {
    Files files = snapshot(program.path());
    files.erase("freshen");
    files.erase("freshen.log");  // the updater's own, checked where a run fails
    files.erase("freshen.state");
    files.erase("freshen.lock");
    return files;
  }

  TempFolder program;
  TempFolder server;
};

bool ends_with_line(const std::string& text, const std::string& line) {
  return text.size() >= line.size() + 1 &&
         text.compare(text.size() - line.size() - 1, line.size(), line) == 0;
}

// A small file system of its own at path, for as long as the object lives.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, std::uintmax_t bytes) : path_(path) {
    is_mounted_ =
        mount("tmpfs", path.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) == 0;
    if (!is_mounted_) why_not_ = std::strerror(errno);
  }
  ~SmallFileSystem() {
    if (is_mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool is_mounted() const { return is_mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  bool is_mounted_ = false;
  std::string why_not_;
};

// What this user may still write to the volume of path, in whole MB (10^6 bytes).
std::uint64_t free_megabytes(const std::string& path) {
  struct statvfs space {};
  EXPECT_EQ(statvfs(path.c_str(), &space), 0) << path;
  return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize / 1000000;
}

// The paths nginx was asked for, in the order asked, from its access log.
std::vector<std::string> requested_paths(const std::string& access_log) {
  std::vector<std::string> paths;
  std::istringstream log(read_text(access_log));
  for (std::string line; std::getline(log, line);) {
    const std::size_t get = line.find("\"GET /");
    if (get == std::string::npos) continue;
    const std::size_t start = get + 6;
    paths.push_back(line.substr(start, line.find(' ', start) - start));
  }
  return paths;
}

// The program folder lives on a small file system of its own.
class FullDiskTest : public FaultTest {
 protected:
  // Room for the updater and extra_bytes more, whatever the build's debug information weighs.
  void mount_program_folder(std::uintmax_t extra_bytes) {
    const auto size = std::filesystem::file_size(FRESHEN_BINARY) + extra_bytes;
    ASSERT_EQ(mount("tmpfs", program.path().c_str(), "tmpfs", 0,
                    ("size=" + std::to_string(size)).c_str()),
              0)
        << "mounting a small file system needs root: " << std::strerror(errno);
    is_mounted = true;
    install_updater();
  }
  void TearDown() override {
    if (is_mounted) umount2(program.path().c_str(), MNT_DETACH);
  }

  bool is_mounted = false;
};

// The check before the download found room, but the disk fills while the file arrives (another
// program writes to it meanwhile).
TEST_F(FullDiskTest, DiskFullDuringTheDownloadKeepsTheReleaseAndTheNextRunSucceeds) {
  mount_program_folder(24 << 20);
  const std::string big(3 << 20, 'n');
  publish_section(server.path(), "update", "2.0", {{"core.dll", "core 2.0"}, {"main.exe", big}});
  // Slow enough that the disk is full long before main.exe is in.
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "limit_rate 1m;");
  install_old_release();
  const Files before = installed();

  CommandResult full;
  std::thread updater([&] { full = run_freshen(); });
  const bool is_downloading = wait_until([&] { return path_exists(program / "main.tmp"); });
  {
    std::ofstream filler(program / "filler", std::ios::binary);
    const std::string mebibyte(1 << 20, 'f');
    while (filler.write(mebibyte.data(), mebibyte.size()) && filler.flush()) {
    }
  }
  updater.join();
  std::filesystem::remove(program / "filler");
  ASSERT_TRUE(is_downloading) << full.errors;
  EXPECT_TRUE(ends_with_line(full.errors, kUpdateFailed)) << full.errors;
  EXPECT_NE(full.errors.find("No space left on device"), std::string::npos) << full.errors;
  Files after = installed();
  EXPECT_EQ(after.erase("update.tmp"), 1u);
  after.erase("core.tmp");  // fetched before the disk filled; the next run replaces it
  EXPECT_EQ(after, before);

  run_freshen();
  EXPECT_EQ(installed(), (Files{{"core.dll", "core 2.0"},
                                {"main.exe", big},
                                {"update.ini", "[update]\r\nversion=2.0\r\n"}}));
}

// Too small for the release and the margin: refused before the first listed file is asked
// for, with the room it needs; on a larger file system the same release goes in.
TEST_F(FullDiskTest, ReleaseTooLargeForTheVolumeIsRefusedBeforeAnyFileIsRequested) {
  mount_program_folder(5 << 19);
  const std::string big(3 << 20, 'n');
  publish_section(server.path(), "update", "2.0", {{"core.dll", "core 2.0"}, {"main.exe", big}});
  TempFolder logs;
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "access_log " + logs / "access.log" + ";");
  install_old_release();
  const Files before = installed();

  const std::uint64_t free_before = free_megabytes(program.path());
  const CommandResult refused = run_freshen();
  const std::uint64_t free_after = free_megabytes(program.path());
  EXPECT_TRUE(ends_with_line(refused.errors, kUpdateFailed)) << refused.errors;
  EXPECT_EQ(requested_paths(logs / "access.log"),
            (std::vector<std::string>{"update.signed", "update.txt", "update.txt.minisig"}));
  // 3 MiB and 8 bytes, and 16 MiB to spare: 19,922,952 bytes.
  std::smatch reason;
  const std::regex expected("freshen: " + program.path() +
                            "/: not enough space: the update needs 20 MB there, ([0-9]+) MB are "
                            "free\n");
  ASSERT_TRUE(std::regex_search(refused.errors, reason, expected)) << refused.errors;
  const std::uint64_t free_told = std::stoull(reason[1]);
  EXPECT_LE(free_told, free_before);
  EXPECT_GE(free_told, free_after);
  EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reason[0].str());
  Files after = installed();
  after.erase("update.tmp");
  EXPECT_EQ(after, before) << "nothing is downloaded or recorded";

  ASSERT_EQ(
      mount("tmpfs", program.path().c_str(), "tmpfs", MS_REMOUNT,
            ("size=" + std::to_string(std::filesystem::file_size(FRESHEN_BINARY) + (24 << 20)))
                .c_str()),
      0);
  run_freshen();
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(read_text(program / "main.exe"), big);
}

// A file rebuilt from an object needs room for the object's part beside the decoded file: a
// release whose file alone would fit is refused, before the file or its copy is asked for,
// when the index lists a compressed copy as large as the file.
TEST_F(FullDiskTest, RoomForTheObjectPartBesideTheDecodedFileIsCounted) {
  mount_program_folder(21 << 20);
  std::mt19937 random(26);
  std::string noise(3 << 20, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  publish_section(server.path(), "update", "2.0", {{"main.exe", noise}});
  ReleaseIndex index;
  add_compressed_copy(server.path(), index, noise);
  const ObjectRef index_object = publish_index(server.path(), "update", index);
  TempFolder logs;
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "access_log " + logs / "access.log" + ";");
  install_old_release();

  // 3 MiB decoded, 3 MiB and a few bytes of its copy, and 16 MiB to spare: 24 MB where the
  // file alone would need 20.
  const CommandResult refused = run_freshen();
  EXPECT_NE(refused.errors.find("freshen: " + program.path() +
                                "/: not enough space: the update needs 24 MB there, "),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(requested_paths(logs / "access.log"),
            (std::vector<std::string>{"update.signed", "update.txt", "update.txt.minisig",
                                      ObjectPath(index_object)}));
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");
}

// Each volume is asked for the room of the files that land on it: a folder of the release on
// a file system of its own, mounted inside the program folder, which stays on the large disk.
TEST_F(FaultTest, EachVolumeMustHoldWhatLandsOnIt) {
  std::filesystem::create_directories(program / "data");
  const SmallFileSystem data(program / "data", 20 << 20);
  ASSERT_TRUE(data.is_mounted()) << "mounting a small file system needs root: " << data.why_not();
  TempFolder logs;
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "access_log " + logs / "access.log" + ";");
  std::filesystem::create_directories(server / "data");
  const std::string five_mebibytes(5 << 20, 'p');

  // 5 MiB and 16 MiB to spare do not fit in 20 MiB, however large the program folder's disk.
  install_old_release();
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "main 2.0"}, {"data/level.pak", five_mebibytes}});
  const CommandResult refused = run_freshen();
  EXPECT_NE(refused.errors.find("freshen: " + program / "data" +
                                ": not enough space: the update needs 23 MB there, "),
            std::string::npos)
      << refused.errors;
  EXPECT_EQ(requested_paths(logs / "access.log"),
            (std::vector<std::string>{"update.signed", "update.txt", "update.txt.minisig"}));
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0");

  // The large file on the large disk, a small one on the small file system: both fit.
  publish_section(server.path(), "update", "3.0",
                  {{"main.exe", five_mebibytes}, {"data/level.pak", "level 3.0"}});
  const CommandResult installed_run = run_freshen();
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "3.0")
      << installed_run.errors;
  EXPECT_EQ(read_text(program / "data/level.pak"), "level 3.0");
}

// The program folder lives on FAT, whose times move in steps of two seconds: a file rewritten
// with as many bytes within one step keeps every part of its stamp.
class FatFolderTest : public FaultTest {
 protected:
  void SetUp() override {
    const std::string image = image_folder / "fat.img";
    const CommandResult made = run_command({"mkfs.vfat", "-C", image, "16384"});
    if (made.exit_code != 0) GTEST_SKIP() << "no FAT image can be made here: " << made.errors;
    const CommandResult mounted =
        run_command({"mount", "-t", "vfat", "-o", "loop", image, program.path()});
    if (mounted.exit_code != 0) {
      GTEST_SKIP() << "mounting a FAT image is refused here: " << mounted.errors;
    }
    is_mounted = true;
    install_updater();
  }
  void TearDown() override {
    if (is_mounted) umount2(program.path().c_str(), MNT_DETACH);
  }

  TempFolder image_folder;
  bool is_mounted = false;
};

TEST_F(FatFolderTest, SameSizeChangeWithinTheTimestampStepIsCaught) {
  const std::string data = "data of release 2", other = "data of release X";
  ASSERT_EQ(data.size(), other.size());
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  install_old_release();
  // data.bin, just written, is in place: this run hashes it and stamps it within the same
  // step as the write, and a same-size write right after leaves that stamp as it was.
  write_text(program / "data.bin", data);
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"data.bin", data}});
  run_freshen();
  write_text(program / "data.bin", other);

  publish_section(server.path(), "update", "3.0", {{"main.exe", "main 3.0"}, {"data.bin", data}});
  run_freshen();
  EXPECT_EQ(read_text(program / "data.bin"), data) << "a stamp taken within the step was trusted";
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "3.0");
}

TEST_F(FaultTest, DiskFullWhileTheRecordIsWrittenRecordsNothingAndTheNextRunSucceeds) {
  publish_section(server.path(), "update", "2.0",
                  {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  install_old_release();

  const CommandResult full = run_freshen(
      {{"LD_PRELOAD", NO_SPACE_PRELOAD}, {"FRESHEN_FAULT_NO_SPACE_FOR", "update.ini.new-"}});
  EXPECT_TRUE(ends_with_line(full.errors, kUpdateFailed)) << full.errors;
  EXPECT_EQ(read_text(program / "update.ini"), "[update]\r\nversion=1.0\r\n");
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0") << "files go in place before the record";

  run_freshen();
  EXPECT_EQ(installed(), (Files{{"core.dll", "core 2.0"},
                                {"main.exe", "main 2.0"},
                                {"update.ini", "[update]\r\nversion=2.0\r\n"}}));
}

// A system out of threads. With one to spare, the check worker runs but cannot start the
// install: the run ends as any failure does, with its reason and the notice, not on its last
// status. With one more, the install worker runs and does without the threads it would hash,
// write and flush on: the release goes in whole.
TEST_F(FaultTest, SystemOutOfThreadsFailsWithItsReasonOrInstallsWithoutThem) {
  const std::string data = std::string(5 << 20, 'd') + "end";
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}, {"data.bin", data}});
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  install_old_release();
  const Files before = installed();

  const CommandResult none =
      run_freshen({{"LD_PRELOAD", NO_THREAD_PRELOAD}, {"FRESHEN_FAULT_THREADS", "1"}});
  EXPECT_TRUE(ends_with_line(none.errors, kUpdateFailed)) << none.errors;
  EXPECT_NE(none.errors.find(SNewProgram), std::string::npos) << none.errors;
  EXPECT_EQ(without_log_times(read_text(program / "freshen.log")),
            "freshen: install: start the install worker: Resource temporarily unavailable\n");
  Files after = installed();
  after.erase("update.tmp");
  EXPECT_EQ(after, before);

  const CommandResult few =
      run_freshen({{"LD_PRELOAD", NO_THREAD_PRELOAD}, {"FRESHEN_FAULT_THREADS", "2"}});
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0") << few.errors;
  EXPECT_EQ(read_text(program / "data.bin"), data);
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0");
}

TEST_F(FaultTest, KilledAtRandomPointsNeverRecordsAReleaseThatIsNotInPlace) {
  const std::vector<ReleaseFile> release = {{"main.exe", std::string(1 << 20, 'M')},
                                            {"core.dll", std::string(3 << 20, 'C')},
                                            {"a.dat", "a 2.0"},
                                            {"b.dat", std::string(2 << 20, 'B')}};
  publish_section(server.path(), "update", "2.0", release);
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "limit_rate 8m;");
  const Files old_release = {
      {"main.exe", "main 1.0"}, {"core.dll", "core 1.0"}, {"a.dat", "a 1.0"}, {"b.dat", "b 1.0"}};
  const auto reset_to_old = [&] {
    for (const auto& [name, content] : old_release) write_text(program / name, content);
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  };
  reset_to_old();

  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> kill_after_ms(0, 1400);
  for (int round = 0; round < 10; ++round) {
    ChildProcess updater({program / "freshen"});
    std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms(random)));
    kill(updater.pid(), SIGKILL);
    // Only once it is reaped has its last write landed.
    ASSERT_NE(updater.wait_for_exit(kPatientWait), -1) << "round " << round;

    const std::string recorded = ReadIniString(program / "update.ini", "update", "version");
    for (const ReleaseFile& file : release) {
      const std::string content = read_text(program / file.name);
      EXPECT_TRUE(content == file.content || content == old_release.at(file.name))
          << "round " << round << ": " << file.name << " is neither release";
      if (recorded == "2.0") {
        EXPECT_EQ(content, file.content)
            << "round " << round << ": 2.0 recorded, " << file.name << " not in place";
      }
    }
    // Keep exercising installs: a run that got as far as recording starts over.
    if (recorded == "2.0") reset_to_old();
  }

  run_freshen();
  for (const ReleaseFile& file : release) EXPECT_EQ(read_text(program / file.name), file.content);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(folder_entries(program.path()),
            (std::vector<std::string>{"a.dat", "b.dat", "core.dll", "freshen", "freshen.lock",
                                      "freshen.state", "main.exe", "update.ini"}));
}

TEST_F(FaultTest, LargeDownloadKilledHalfWayIsContinuedByTheNextRun) {
  // As a power cut or a reboot ends a run: nothing after the kill is written by the updater.
  const std::string big(12 << 20, 'G');
  publish_section(server.path(), "update", "2.0", {{"big.bin", big}, {"main.exe", "main 2.0"}});
  TempFolder logs;
  NginxServer nginx(server.path(), TEST_UPDATE_PORT,
                    "limit_rate 2m; access_log " + logs / "access.log" + ";");
  install_old_release();

  ChildProcess updater({program / "freshen"});
  const auto part_size = [&] {
    return std::filesystem::exists(program / "big.tmp")
               ? std::filesystem::file_size(program / "big.tmp")
               : 0;
  };
  for (const auto give_up = std::chrono::steady_clock::now() + 60s;
       part_size() < (3u << 20) && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(50ms);
  }
  kill(updater.pid(), SIGKILL);
  updater.wait_for_exit(5s);
  const std::uintmax_t kept = part_size();
  ASSERT_GE(kept, 3u << 20) << "the download never got under way";
  ASSERT_LT(kept, big.size()) << "the download finished before the kill";

  run_freshen();
  EXPECT_EQ(read_text(program / "big.bin"), big);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  // The second run asked for the rest only: a 206 answer of fewer bytes than the file.
  std::vector<std::string> requests;
  std::istringstream log(read_text(logs / "access.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.find("GET /big.bin ") != std::string::npos) requests.push_back(line);
  }
  ASSERT_EQ(requests.size(), 2u) << read_text(logs / "access.log");
  EXPECT_NE(requests[1].find("\" 206 " + std::to_string(big.size() - kept) + " "),
            std::string::npos)
      << requests[1] << " (kept " << kept << " bytes)";
}

// The listed file misbehaves on a server that otherwise serves the release.
// The fault server listens on a port of its own, so these run beside the tests that take turns
// on the built-in port: the updater is the test build that takes its one URL from the
// environment, which downloads as the real one does.
class ServerFaultTest : public FaultTest {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_MIRRORED_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
  }

  CommandResult run_against(const std::string& rule) {
    publish_section(server.path(), "update", "2.0",
                    {{"core.dll", std::string(200, 'c')}, {"main.exe", std::string(200, 'm')}});
    FaultServer faults({"--root", server.path(), "--rule", rule});
    install_old_release();
    return run_freshen({{"FRESHEN_TEST_BASE_URLS", faults.url("")}});
  }
};

TEST_F(ServerFaultTest, BrokenAnswersFailCleanly) {
  for (const char* rule : {"main.exe=reset", "main.exe=endless", "main.exe=swap:core.dll"}) {
    TempFolder case_server;
    std::filesystem::remove_all(server.path());
    std::filesystem::create_directories(server.path());
    const auto start = std::chrono::steady_clock::now();
    const CommandResult result = run_against(rule);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << rule;
    EXPECT_TRUE(ends_with_line(result.errors, kUpdateFailed)) << rule << ": " << result.errors;
    Files after = installed();
    after.erase("update.tmp");
    after.erase("core.tmp");
    // A transfer that broke off keeps what arrived, a true prefix, for the next run to continue;
    // an answer that was wrong in itself leaves nothing.
    if (std::string(rule) == "main.exe=reset" && after.count("main.tmp")) {
      EXPECT_LT(after["main.tmp"].size(), 200u);
      EXPECT_EQ(after["main.tmp"], std::string(after["main.tmp"].size(), 'm'));
      after.erase("main.tmp");
    }
    EXPECT_EQ(after, (Files{{"core.dll", "core 1.0"},
                            {"main.exe", "main 1.0"},
                            {"update.ini", "[update]\r\nversion=1.0\r\n"}}))
        << rule;
  }
}

// What no file can be read from or written to, standing at a name of the updater's own: the
// run names it as this computer's fault at once, never waits on it, and keeps the next run out
// no longer than it lasts.
TEST_F(FaultTest, FifoOrFolderAtAnOwnNameEndsTheRunWithItsName) {
  struct Case {
    const char* name;
    bool is_fifo;
  };
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);
  for (const Case& planted : {Case{"freshen.state", true}, Case{"freshen.log", true},
                              Case{"update.ini", true}, Case{"update.tmp", false}}) {
    install_old_release();
    const std::string path = program / planted.name;
    std::filesystem::remove(path);
    if (planted.is_fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << planted.name;
    } else {
      std::filesystem::create_directory(path);
    }
    const CommandResult result = run_freshen();
    std::vector<std::string> reasons;
    std::istringstream lines(result.errors);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("freshen: ", 0) == 0) reasons.push_back(line);
    }
    ASSERT_EQ(reasons.size(), 1u) << planted.name << ": " << result.errors;
    EXPECT_NE(reasons[0].find(planted.name), std::string::npos) << reasons[0];
    EXPECT_TRUE(ends_with_line(result.errors, kUpdateFailed))
        << planted.name << ": " << result.errors;
    EXPECT_EQ(result.errors.find(SConnectFailed), std::string::npos) << planted.name;
    EXPECT_EQ(read_text(program / "main.exe"), "main 1.0") << planted.name;

    std::filesystem::remove(path);
    if (std::string(planted.name) == "update.ini") write_text(path, "[update]\r\nversion=1.0\r\n");
    const CommandResult next = run_freshen();
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0")
        << planted.name << ": " << next.errors;
  }
}

TEST_F(ServerFaultTest, StallIsRetriedAfterTheTimeOut) {
  const auto start = std::chrono::steady_clock::now();
  const CommandResult result = run_against("main.exe=stall-once");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 29s) << "gave up before the time-out";
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0") << result.errors;
}

TEST_F(ServerFaultTest, TrickleIsTreatedAsAStallAndRetried) {
  const CommandResult result = run_against("main.exe=trickle-once");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0") << result.errors;
  EXPECT_EQ(read_text(program / "main.exe"), std::string(200, 'm'));
}

}  // namespace
