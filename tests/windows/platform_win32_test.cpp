/*
 * Puts the program's file, lock, process and shell functions to work on the real file system and
 * real processes, then checks the outcome through direct Windows calls or the test support's own
 * readers. Nearly every test builds its files in a TempFolder, so it starts from an empty folder
 * and shares no files with the others. Where a second process is needed, the tests run
 * test_helper.exe, in place or copied under another name, with a first argument that tells it what
 * to do. Failures count as much as successes: many tests also require that the error names the
 * file and that no temporary or set-aside file stays behind.
 */
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "download_sink.h"
#include "file_flusher.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "folder_lock.h"
#include "folder_paths.h"
#include "process_control.h"
#include "program_directory.h"
#include "shell_open.h"
#include "volume_space.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

namespace {

// A folder deeper than MAX_PATH whose names lie outside any single-byte code page.
std::string make_deep_folder(const std::string& base) {
  std::string folder = base;
  while (folder.size() < 300) {
    // CreateDirectoryW makes only the last folder of a path, so the levels are made one by one
    // from the base down. ASSERT_TRUE cannot be used in a function that returns a value, so a
    // failure is recorded and the loop goes on.
    folder += "/更新程序-数据文件夹";
    EXPECT_TRUE(CreateDirectoryW(system_path(folder).c_str(), nullptr)) << folder;
  }
  return folder;
}

// The helper program lies beside the tests.
const std::string& test_helper() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The name is appended directly because the folder comes with its trailing backslash.
  static const std::string path = running_executable_folder() + "test_helper.exe";
  return path;
}

TEST(TextWin32Test, Utf8AndUtf16RoundTripAndPathsTakeTheLongForm) {
  // The sample mixes characters of one, two, three and four UTF-8 bytes, so each length of
  // sequence goes through both conversions.
  const std::string name = "更新进度 – é ✓ 𝄞";
  EXPECT_EQ(wide_to_utf8(utf8_to_wide(name)), name);
  EXPECT_EQ(utf8_to_wide("𝄞").size(), 2u);  // a surrogate pair
  // Windows does not tidy a path that starts with \\?\, so the slashes must be turned and the ".."
  // folded before the prefix goes on. A network path gives up its two leading backslashes for
  // UNC\.
  EXPECT_EQ(system_path("C:/程序/data/../main.exe"), LR"(\\?\C:\程序\main.exe)");
  EXPECT_EQ(system_path(R"(\\server\share\a.txt)"), LR"(\\?\UNC\server\share\a.txt)");
}

TEST(FileOpsWin32Test, WritesReadsAndReplacesFilesWithLongUnicodeNames) {
  TempFolder local;
  const std::string folder = make_deep_folder(local.path());
  const std::string record = folder + "/update.ini";
  // The first write creates the record and the second has to replace it, so both ways through the
  // function are taken.
  ASSERT_TRUE(write_file_atomically(record, "[update]\nversion=1\n"));
  ASSERT_TRUE(write_file_atomically(record, "[update]\nversion=2\n"));
  const Result<std::string> read_back = read_file(record, 1 << 20);
  ASSERT_TRUE(read_back) << read_back.error().message;
  EXPECT_EQ(read_back.value(), "[update]\nversion=2\n");
  // The record is 19 bytes long, 9 in its first line and 10 in its second. Over the limit of 5 the
  // read fails as a whole; it does not hand back the first 5 bytes.
  const Result<std::string> too_large = read_file(record, 5);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, "read " + record + ": larger than 5 bytes");
  // What cannot be read says which file and the system's reason.
  for (const std::string& unreadable : {folder, folder + "/absent"}) {
    // One path exists but is a folder, the other leads to nothing, so the read fails for two
    // different reasons.
    const Result<std::string> read = read_file(unreadable, 1 << 20);
    ASSERT_FALSE(read) << unreadable;
    const std::string named = unreadable + ": ";
    const std::size_t at = read.error().message.find(named);
    ASSERT_NE(at, std::string::npos) << read.error().message;
    // Something must follow the name and its colon. The wording comes from the system and may
    // differ between machines, so only its presence is checked.
    EXPECT_GT(read.error().message.size(), at + named.size()) << read.error().message;
  }
  // Checked after two writes and three failed reads, so a leftover from any of them would show as
  // a second entry.
  EXPECT_EQ(folder_entries(folder), std::vector<std::string>{"update.ini"})
      << "a temporary file was left";
  EXPECT_TRUE(is_regular_file(record));
  EXPECT_FALSE(is_regular_file(folder));
  EXPECT_FALSE(is_regular_file(folder + "/absent"));

  write_text(folder + "\\主程序.tmp", "new program");
  write_text(folder + "\\主程序.exe", "old program");
  // The arguments are the new file, the place it goes to, and the folder that takes an old file
  // which cannot be removed at once. Success uses up the new file, so its name is gone afterwards.
  ASSERT_TRUE(put_file_in_place(folder + "/主程序.tmp", folder + "/主程序.exe", folder));
  EXPECT_EQ(read_text(folder + "\\主程序.exe"), "new program");
  EXPECT_FALSE(path_exists(folder + "\\主程序.tmp"));
  EXPECT_TRUE(delete_file(folder + "/主程序.exe"));
  // The same call again finds nothing to delete and says so; a missing file does not count as
  // deleted.
  EXPECT_FALSE(delete_file(folder + "/主程序.exe"));
}

TEST(FileOpsWin32Test, FolderNamedWithATrailingSeparatorIsTheSameFolder) {
  // The program folder is known with its trailing separator.
  TempFolder local;
  write_text(local / "update.ini.new-1a2b3c", "left over");
  write_text(local / "主程序.exe", "program");
  for (const std::string& spelling : {local.path(), local.path() + "\\", local.path() + "/"}) {
    std::vector<std::string> names = folder_names(spelling);
    // Windows promises no order for a folder's entries, so they are sorted before comparison. By
    // UTF-8 bytes the "u" (0x75) comes before the first byte of 主 (0xE4).
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"update.ini.new-1a2b3c", "主程序.exe"})) << spelling;
    EXPECT_EQ(resolved_path(spelling), resolved_path(local.path())) << spelling;
  }
  // Without this, the comparisons of resolved paths could be between two failures and prove
  // nothing.
  ASSERT_TRUE(resolved_path(local.path()));
  // No folder named sub exists here, so the dots must be folded in the text of the path before the
  // file system is asked.
  EXPECT_EQ(resolved_path(local.path() + "/./sub/.."), resolved_path(local.path()));
  EXPECT_FALSE(resolved_path(local / "absent"));
}

TEST(FileOpsWin32Test, NamesPlantedForOutsideFilesAreReplacedNotWrittenThrough) {
  TempFolder local;
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  for (const char* name : {"update.ini", "main.exe"}) {
    // After the loop the victim's data has three names. Opening either planted name and writing to
    // it would change the victim as well, while replacing the name leaves the victim's data alone.
    ASSERT_TRUE(CreateHardLinkW(system_path(local / name).c_str(),
                                system_path(outside / "victim").c_str(), nullptr));
  }
  ASSERT_TRUE(write_file_atomically(local / "update.ini", "[update]\r\nversion=2\r\n"));
  write_text(local / "main.tmp", "new program");
  ASSERT_TRUE(put_file_in_place(local / "main.tmp", local / "main.exe", local.path()));
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  EXPECT_EQ(read_text(local / "update.ini"), "[update]\r\nversion=2\r\n");
  EXPECT_EQ(read_text(local / "main.exe"), "new program");
  EXPECT_TRUE(is_regular_file_here(local / "main.exe"));
}

TEST(FileOpsWin32Test, AFolderInTheWayIsAnErrorWithItsReason) {
  TempFolder local;
  write_text(local / "data.tmp", "bytes");
  ASSERT_TRUE(CreateDirectoryW(system_path(local / "data.pak").c_str(), nullptr));
  const Result<void> result =
      put_file_in_place(local / "data.tmp", local / "data.pak", local.path());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("data.pak"), std::string::npos) << result.error().message;
  // A failed placement must not consume its source.
  EXPECT_TRUE(path_exists(local / "data.tmp")) << "the download stays for the next run";
}

TEST(FileOpsWin32Test, RunningProgramIsReplacedInPlaceAndSetAsideInTheGivenFolder) {
  TempFolder local;
  ASSERT_TRUE(CreateDirectoryW(system_path(local / "bin").c_str(), nullptr));
  const std::string program = local / "bin/main.exe";
  ASSERT_TRUE(CopyFileW(utf8_to_wide(test_helper()).c_str(), system_path(program).c_str(), FALSE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The path is quoted because it may hold spaces. CreateProcessW may write into the command line
  // it is given, so it gets the string's own writable buffer.
  std::wstring command = L"\"" + utf8_to_wide(program) + L"\" sleep";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  write_text(local / "main.tmp", "the new release");
  // The program lies in bin but the set-aside folder is the one above, so the checks below can
  // tell which of the two received the old file. The result is asserted only after the helper has
  // been ended, since an early return would leave it running.
  const Result<void> result = put_file_in_place(local / "main.tmp", program, local.path() + "\\");
  // Running, the old program cannot be deleted yet: it waits for a later run to remove it.
  std::vector<std::string> set_aside;
  for (const std::string& name : folder_names(local.path())) {
    // rfind with position 0 matches only at the start of the name, so this picks the names that
    // begin with the prefix.
    if (name.rfind(kSetAsidePrefix, 0) == 0) set_aside.push_back(name);
  }
  EXPECT_EQ(set_aside.size(), 1u);
  EXPECT_EQ(folder_names(local / "bin"), std::vector<std::string>{"main.exe"});
  TerminateProcess(process.hProcess, 0);
  // TerminateProcess only starts the ending. The wait makes sure the process has let go of its
  // program file before the test goes on.
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text(program), "the new release");
}

TEST(FileOpsWin32Test, ReadOnlyInstalledFileIsReplacedAndNothingIsLeftAside) {
  TempFolder local;
  write_text(local / "data.pak", "old data");
  // Windows refuses to delete a file that carries the read-only attribute, so a plain replacement
  // would fail here.
  ASSERT_TRUE(SetFileAttributesW(system_path(local / "data.pak").c_str(), FILE_ATTRIBUTE_READONLY));
  write_text(local / "data.tmp", "new data");
  const Result<void> result =
      put_file_in_place(local / "data.tmp", local / "data.pak", local.path() + "\\");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_text(local / "data.pak"), "new data");
  // A single name shows that the download was moved, not copied, and that the old file was
  // removed, not set aside.
  EXPECT_EQ(folder_names(local.path()), std::vector<std::string>{"data.pak"});
}

// A virus scanner holds a new file open for a moment: the rename waits for it, and the file in
// place is never moved aside for a download that cannot follow.
TEST(FileOpsWin32Test, ADownloadHeldOpenIsWaitedForAndTheInstalledFileStays) {
  TempFolder local;
  write_text(local / "main.exe", "old program");
  write_text(local / "main.tmp", "new program");
  auto hold = [&] {
    // The handle shares reading but not deletion, and Windows treats a rename as needing deletion
    // access, so main.tmp cannot be moved while it is open.
    return CreateFileW(system_path(local / "main.tmp").c_str(), GENERIC_READ, FILE_SHARE_READ,
                       nullptr, OPEN_EXISTING, 0, nullptr);
  };
  HANDLE scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  // The handle is closed only after this call returns, so the call has to give up by itself.
  const Result<void> refused =
      put_file_in_place(local / "main.tmp", local / "main.exe", local.path());
  CloseHandle(scanner);
  EXPECT_FALSE(refused) << "held for good, the download cannot go in";
  EXPECT_EQ(read_text(local / "main.exe"), "old program");
  // The two names are main.exe and main.tmp, both where they were.
  EXPECT_EQ(folder_names(local.path()).size(), 2u) << "nothing was set aside";

  scanner = hold();
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  // The second round lets go after 300 milliseconds from another thread, so the placement succeeds
  // only if it keeps trying at least that long.
  std::thread scanner_done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(scanner);
  });
  const Result<void> placed =
      put_file_in_place(local / "main.tmp", local / "main.exe", local.path());
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the whole test program.
  scanner_done.join();
  ASSERT_TRUE(placed) << placed.error().message;
  EXPECT_EQ(read_text(local / "main.exe"), "new program");
  EXPECT_EQ(folder_names(local.path()), std::vector<std::string>{"main.exe"});
}

// A scanner that opens the part of a download being started anew holds its name a moment
// after it is removed: the new part waits for the name rather than fail the download.
TEST(FileOpsWin32Test, APartHeldOpenWhileItIsStartedAnewIsWaitedFor) {
  TempFolder local;
  write_text(local / "data.tmp", "an old part");
  // Sharing deletion lets the old part be deleted while this handle is open. Windows may then keep
  // the name in a pending state until the last handle closes, and creating a file of that name
  // fails meanwhile.
  HANDLE scanner = CreateFileW(system_path(local / "data.tmp").c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  std::thread scanner_done([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    CloseHandle(scanner);
  });
  std::unique_ptr<DownloadSink> part = make_download_sink();
  const Result<void> created = part->create(local / "data.tmp");
  scanner_done.join();
  ASSERT_TRUE(created) << created.error().message;
  ASSERT_TRUE(part->append("new", 3));
  ASSERT_TRUE(part->finish());
  // The new content is shorter than the old, 3 bytes against 11, so any remains of the old part
  // would show behind it.
  EXPECT_EQ(read_text(local / "data.tmp"), "new");
}

TEST(FileOpsWin32Test, WritableFolderIsToldAndTheProbeLeavesNothing) {
  TempFolder local;
  EXPECT_TRUE(check_folder_writable(local.path() + "\\"));
  // Finding out whether the folder can be written must not leave a trial file in it.
  EXPECT_EQ(folder_names(local.path()), std::vector<std::string>{});
  const Result<void> absent = check_folder_writable(local / "absent\\");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("absent"), std::string::npos) << absent.error().message;
}

// The free space is the system's own answer for this user; a volume is told apart by its
// path. Other programs write to the same disk meanwhile, so the two answers may differ a little.
TEST(VolumeSpaceWin32Test, FreeBytesAreTheSystemsAnswerAndFoldersOfOneVolumeShareIt) {
  TempFolder local;
  const std::string deep = make_deep_folder(local.path());
  const Result<VolumeSpace> top = volume_space_of(local.path());
  ASSERT_TRUE(top) << top.error().message;
  ULARGE_INTEGER available{}, total{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(utf8_to_wide(local.path()).c_str(), &available, &total, nullptr));
  // One gibibyte of tolerance. It is added to the smaller side of each comparison, never
  // subtracted: the numbers are unsigned, and subtracting it on a disk with less free space would
  // wrap round to a huge value.
  constexpr std::uint64_t kSlack = std::uint64_t{1} << 30;
  EXPECT_LE(top.value().free_bytes, available.QuadPart + kSlack);
  EXPECT_GE(top.value().free_bytes + kSlack, available.QuadPart);
  EXPECT_LE(top.value().free_bytes, total.QuadPart);
  EXPECT_GT(top.value().free_bytes, 0u);

  const Result<VolumeSpace> below = volume_space_of(deep);
  ASSERT_TRUE(below) << below.error().message;
  EXPECT_EQ(below.value().volume, top.value().volume);
  // Two empty names would also be equal, so the match above counts only if the name holds
  // something.
  EXPECT_FALSE(top.value().volume.empty());

  const Result<VolumeSpace> absent = volume_space_of(local / "absent");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("absent"), std::string::npos) << absent.error().message;
}

TEST(FileOpsWin32Test, AppendNeverWritesThroughAnotherName) {
  TempFolder local;
  auto size = append_to_file(local / "freshen.log", "first line\n");
  ASSERT_TRUE(size);
  // The value is the size of the file after the append: 11 bytes for the first line, then 7 more
  // for the second, which makes 18.
  EXPECT_EQ(size.value(), 11u);
  size = append_to_file(local / "freshen.log", "second\n");
  ASSERT_TRUE(size);
  EXPECT_EQ(size.value(), 18u);
  EXPECT_EQ(read_text(local / "freshen.log"), "first line\nsecond\n");
  // A second name for the same file (a hard link) could lead outside the program folder.
  write_text(local / "outside.txt", "keep me");
  ASSERT_TRUE(CreateHardLinkW(system_path(local / "linked.log").c_str(),
                              system_path(local / "outside.txt").c_str(), nullptr));
  // The refusal has to come before any byte is written, as the unchanged text of the other name
  // shows.
  EXPECT_FALSE(append_to_file(local / "linked.log", "planted\n"));
  EXPECT_EQ(read_text(local / "outside.txt"), "keep me");
}

// Under Wine a Unix symbolic link shows as whatever it leads to, with no reparse point, and
// DeleteFileW removes its target. Whatever a link leads to, removing the name, appending to it
// and putting a file in its place leave the target as it was.
TEST(FileOpsWin32Test, UnixLinksUnderWineAreRemovedOrRefusedNeverFollowed) {
  TempFolder local;
  TempFolder outside;
  ASSERT_TRUE(CreateDirectoryW(system_path(outside / "folder").c_str(), nullptr));
  // Whether anything, a link that leads nowhere included, keeps a new file from the name.
  const auto is_name_free = [](const std::string& path) {
    // CREATE_NEW fails if anything holds the name. If the name was free, the new file goes again
    // when its handle closes, which is why DELETE access is asked for, so the probe does not
    // change the answer of a later one.
    const HANDLE file = CreateFileW(system_path(path).c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  };
  const struct {
    const char* leads_to;
    std::string target;
    bool is_file;  // made before the links; otherwise nothing, or the folder
  } cases[] = {
      // For the log's link, a name that differs from its own only in case.
      {"a file beside it", local / "FRESHEN.LOG", true},
      {"a file elsewhere", outside / "victim.txt", true},
      {"nothing", outside / "missing.txt", false},
      {"a folder", outside / "folder", false},
  };
  for (const auto& c : cases) {
    // The folder is the one target for which deletion and placement are refused; the three others
    // expect both to succeed.
    const bool is_folder = c.target == outside / "folder";
    const std::string log = local / "freshen.log", copy = local / "update.tmp",
                      program = local / "main.exe";
    // Written before the links are planted: Windows names ignore case, so once freshen.log is a
    // link, FRESHEN.LOG could be taken for that link.
    if (c.is_file) write_text(c.target, "keep me");
    for (const std::string& name : {log, copy, program}) {
      ASSERT_TRUE(plant_unix_link(name, c.target)) << name << ": is this Wine?";
    }
    // Shows that the links really stand. Otherwise the checks below could pass on names that were
    // never taken.
    ASSERT_FALSE(is_name_free(copy)) << c.leads_to;
    // A record written where a link stands must not start from what the link leads to.
    EXPECT_FALSE(is_regular_file_here(copy)) << c.leads_to;
    write_text(local / "main.tmp", "new program");

    const Result<std::uint64_t> appended = append_to_file(log, "planted\n");
    // Appending is refused for all four targets, even the one that does not exist, where following
    // the link would create a file outside.
    EXPECT_FALSE(appended) << c.leads_to;
    EXPECT_EQ(delete_file(copy), !is_folder) << c.leads_to;
    // Asked apart from the result of delete_file: a call that removed the target and left the link
    // would report success and still fail here.
    EXPECT_EQ(is_name_free(copy), !is_folder) << c.leads_to << ": the link itself is removed";
    const Result<void> placed = put_file_in_place(local / "main.tmp", program, local.path());
    EXPECT_EQ(placed.ok(), !is_folder) << c.leads_to;

    if (is_folder) {
      EXPECT_TRUE(path_exists(c.target));
      if (!placed) {
        // The message must begin with this advice and name the link, since the user has to remove
        // it by hand.
        EXPECT_EQ(placed.error().message.rfind("remove the link at " + program + ": ", 0), 0u)
            << placed.error().message;
      }
    } else {
      // A file keeps its text. A target that did not exist must still not exist, so nothing was
      // created through the link.
      EXPECT_EQ(try_read_text(c.target),
                c.is_file ? std::optional<std::string>("keep me") : std::nullopt)
          << c.leads_to;
      EXPECT_EQ(read_text(program), "new program") << c.leads_to;
    }
    // What is left at the names goes with Unix's own rm, which never follows a link.
    for (const char* name : {"freshen.log", "update.tmp", "main.exe", "main.tmp", "FRESHEN.LOG"}) {
      run_unix_program({"rm", "-f", "--", unix_name_of(local.path()) + "/" + name});
    }
  }
}

TEST(FileFlusherWin32Test, FlushesFilesAndNamesOneThatIsGone) {
  TempFolder local;
  write_text(local / "a.tmp", "a");
  // A file of 9 MiB beside one of a single byte, so the flusher has more than a trivial amount of
  // data to deal with.
  write_text(local / "b.tmp", std::string(9 << 20, 'b'));
  FileFlusher flusher;
  flusher.add(local / "a.tmp");
  flusher.add(local / "b.tmp");
  EXPECT_TRUE(flusher.wait());
  // The flusher is used again after a completed wait. The missing file is reported by wait, so a
  // caller that leaves out wait does not learn of it.
  flusher.add(local / "gone.tmp");
  const Result<void> result = flusher.wait();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("gone.tmp"), std::string::npos) << result.error().message;
}

TEST(FolderLockWin32Test, OneHolderPerFolderWhateverTheSpelling) {
  TempFolder local;
  FolderLock lock;
  ASSERT_TRUE(lock.try_acquire(local.path()));
  // Another process, naming the same folder in other case and with '/' and a trailing '\'.
  std::string other_spelling = local.path() + "\\";
  for (char& character : other_spelling) {
    character = character == '\\'
                    ? '/'
                    : static_cast<char>(std::toupper(static_cast<unsigned char>(character)));
  }
  // The helper ends with 3 when the lock is refused and with 0 when it gets it. A separate process
  // is used because that is what the lock has to keep out.
  EXPECT_EQ(run_to_exit(test_helper(), {"try-lock", other_spelling}), 3);
  TempFolder elsewhere;
  EXPECT_EQ(run_to_exit(test_helper(), {"try-lock", elsewhere.path()}), 0);
  lock.release();
  EXPECT_FALSE(lock.is_held());
  // With the lock released the same spelling succeeds, so the refusal above came from the lock and
  // not from the unusual path.
  EXPECT_EQ(run_to_exit(test_helper(), {"try-lock", other_spelling}), 0);
}

TEST(FolderLockWin32Test, LockEndsWithItsProcessAndSaysWhyItIsRefused) {
  TempFolder local;
  const std::string marker = local / "holding";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + utf8_to_wide(test_helper()) + L"\" hold-lock \"" +
                         utf8_to_wide(local.path()) + L"\" \"" + utf8_to_wide(marker) + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  // The marker file appears once the helper holds the lock. Trying before then would be a race
  // that this process could win.
  ASSERT_EQ(wait_for_file(marker, ""), "") << "the helper did not take the lock";
  FolderLock lock;
  const Result<void> refused = lock.try_acquire(local.path());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("another run"), std::string::npos)
      << refused.error().message;
  // Ended this way, the helper runs none of its own cleanup, so the lock can come free only
  // because the system closes the handles of a dead process.
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  // The object that was refused before can be tried again, and it now takes the lock.
  EXPECT_TRUE(lock.try_acquire(local.path()));
}

TEST(ProcessControlWin32Test, ListsFullPathsAndEndsAProcessWithCodeZero) {
  TempFolder local;
  const std::string program = local / "示例程序.exe";
  ASSERT_TRUE(CopyFileW(utf8_to_wide(test_helper()).c_str(), system_path(program).c_str(), FALSE));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + utf8_to_wide(program) + L"\" sleep";
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  // Only the thread's handle is closed here. The process handle is still needed for the exit code,
  // and while it is open the system cannot give the process id to another process.
  CloseHandle(process.hThread);
  std::string listed;
  for (const ProcessEntry& entry : list_running_processes()) {
    if (entry.id == static_cast<int>(process.dwProcessId)) listed = entry.image_name;
  }
  EXPECT_TRUE(listed.ends_with("\\示例程序.exe")) << listed;
  // The ending alone would also fit a path without its drive; the colon shows that the drive
  // letter is there.
  EXPECT_NE(listed.find(':'), std::string::npos) << "a full path: " << listed;
  EXPECT_TRUE(request_process_end(static_cast<int>(process.dwProcessId)));
  EXPECT_TRUE(wait_for_ended_processes(std::chrono::seconds(30)));
  // A wait of zero only looks at the state, so it succeeds only if the process had already ended
  // when wait_for_ended_processes returned.
  ASSERT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_OBJECT_0) << "gone once waited for";
  EXPECT_TRUE(wait_for_ended_processes(std::chrono::milliseconds(0))) << "nothing left to wait for";
  // Starts at 99 so that a failed query is not mistaken for the expected exit code 0.
  DWORD exit_code = 99;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exit_code, 0u);
  EXPECT_FALSE(request_process_end(static_cast<int>(process.dwProcessId)));
}

TEST(ProgramDirectoryWin32Test, IsTheFolderOfThisProgram) {
  const std::string folder = running_executable_folder();
  ASSERT_FALSE(folder.empty());
  // Callers append a file name directly, as test_helper does above, so the separator is part of
  // what the function promises.
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_TRUE(is_regular_file(folder + "platform_win32_tests.exe")) << folder;
}

TEST(ShellOpenWin32Test, StartsAProgramWhoseNameIsNotInTheCodePage) {
  TempFolder local;
  const std::string program = local / "主程序.exe";
  ASSERT_TRUE(CopyFileW(utf8_to_wide(test_helper()).c_str(), system_path(program).c_str(), FALSE));
  // Started without arguments, the helper leaves started.txt beside itself.
  ASSERT_TRUE(shell_open(program));
  // A successful start does not mean that the program has run yet, so the test waits for the file
  // it leaves.
  EXPECT_EQ(wait_for_file(local / "started.txt", ""), "") << "the program did not start";
  const Result<void> absent = shell_open(local / "absent.exe");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message.rfind("start " + local / "absent.exe" + ": ", 0), 0u)
      << absent.error().message;
}

}  // namespace
