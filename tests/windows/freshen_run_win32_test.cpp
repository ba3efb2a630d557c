// The real freshen.exe, copied into a temporary program folder and run under Wine as a user
// would, against nginx on the port it was built for. Wine has no X display here, so no window
// can be made and it reports on standard error exactly as the Linux updater does without one.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "chunk_list.h"
#include "content_chunks.h"
#include "declared_file.h"
#include "file_ops.h"
#include "file_placement.h"
#include "file_status.h"
#include "folder_paths.h"
#include "ini_file.h"
#include "messages.h"
#include "minisign.h"
#include "program_directory.h"
#include "release_index.h"
#include "secret_key.h"
#include "sign_file.h"
#include "text_lines.h"
#include "trusted_comment.h"
#include "url_download.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kConnectFailed = std::string(SNoticeCaption) + ": " + SConnectFailed;
const std::string kUpdateFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;
const std::string kUsage =
    "usage: freshen.exe [/quiet] [/rate-limit BYTES_PER_SECOND]\n"
    "       freshen.exe /about | /version | /help   (or --quiet, --about, ...)\n";

struct RunResult {
  int exit_code = -1;
  std::string output;
  std::string errors;
};

// The status lines that are neither reasons nor progress percentages (which depend on timing).
Lines milestones(const std::string& text) {
  Lines kept;
  for (const std::string& line : lines_in(text)) {
    if (!is_reason_line(line) && line.find("% (") == std::string::npos) kept.push_back(line);
  }
  return kept;
}

// Signs with the test key as the stock minisign does by default (prehashed).
void sign_manifest(const std::string& manifest) {
  static const MinisignSecretKey key =
      ParseSecretKey(read_text("Z:" TEST_SECRET_KEY), [] { return std::string(); });
  const std::string content = read_text(manifest);
  const MinisignSignature signature =
      SignContent(key, content,
                  FormatTrustedComment(static_cast<std::uint64_t>(std::time(nullptr)), "update.txt",
                                       std::nullopt));
  write_text(manifest + ".minisig",
             FormatMinisignSignature(signature, "signature from the test key"));
}

void publish_section(const std::string& section, const std::string& version,
                     const std::vector<ReleaseFile>& files, const std::string& execute_file = "") {
  const std::string server = served_folder();
  const std::string manifest = server + "/update.txt";
  std::string list;
  for (const ReleaseFile& file : files) {
    write_text(server + "/" + file.name, file.content);
    WriteIniString(manifest, HashSectionOf(section), file.name,
                   std::to_string(file.content.size()) + " " + sha256_hex(file.content));
    list += (list.empty() ? "" : "|") + file.name;
  }
  WriteIniString(manifest, section, "version", version);
  WriteIniString(manifest, section, "files", list);
  WriteIniString(manifest, section, "execute_file", execute_file);
  sign_manifest(manifest);
}

// Runs a program with its standard streams going to files, as a shortcut with redirection or
// a service would start it.
RunResult run_captured(const std::string& program, const std::string& working_directory,
                       const TempFolder& scratch, const std::string& tag,
                       const std::vector<std::string>& arguments = {}) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Files of their own for every run: under Wine a program that an earlier run started may
  // still hold that run's streams, and a name taken again could not be created.
  static std::atomic<int> runs{0};
  const std::string name = tag + "." + std::to_string(++runs);
  const std::string output_path = scratch / (name + ".out");
  const std::string errors_path = scratch / (name + ".err");
  HANDLE output = CreateFileW(system_path(output_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              &inheritable, CREATE_ALWAYS, 0, nullptr);
  HANDLE errors = CreateFileW(system_path(errors_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              &inheritable, CREATE_ALWAYS, 0, nullptr);
  // Streams that go nowhere would be read as a run that said nothing.
  if (output == INVALID_HANDLE_VALUE || errors == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot create " << output_path << " or " << errors_path << ": "
                  << GetLastError();
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + utf8_to_wide(program) + L"\"";
  for (const std::string& argument : arguments) command += L" " + utf8_to_wide(argument);
  const std::wstring folder = utf8_to_wide(working_directory);
  RunResult result;
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(),
                     &startup, &process)) {
    if (WaitForSingleObject(process.hProcess, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << program << " did not end";
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    result.exit_code = static_cast<int>(exit_code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    ADD_FAILURE() << "cannot start " << program;
  }
  CloseHandle(output);
  CloseHandle(errors);
  result.output = read_text(output_path);
  result.errors = read_text(errors_path);
  return result;
}

// How many requests for a file the fault server has answered.
int fault_server_requests_for(const std::string& name) {
  TempFolder folder;
  const Result<void> fetched =
      download_url_to_file(fault_url("requests/" + name), folder / "count", nullptr, {});
  EXPECT_TRUE(fetched) << fetched.error().message;
  return fetched ? std::stoi(read_text(folder / "count")) : 0;
}

class FreshenRunWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // One server folder serves every test of the program: each starts from an empty one.
    for (const std::string& name : folder_names(served_folder()))
      remove_all(served_folder() + "/" + name);
    ASSERT_TRUE(folder_names(served_folder()).empty());
    ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("freshen.exe")).c_str(),
                          system_path(program / "freshen.exe").c_str(), FALSE));
  }

  RunResult run_freshen(const std::string& tag = "run") {
    RunResult result = run_captured(program / "freshen.exe", program.path(), scratch, tag);
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(result.output, "") << "nothing goes to standard output";
    return result;
  }

  // The program folder without the updater itself, its log and its lock.
  std::map<std::string, std::string> installed() {
    std::map<std::string, std::string> files;
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen.exe" && name != "freshen.log" && name != "freshen.lock") {
        files[name] = read_text(program / name);
      }
    }
    return files;
  }

  // A real Windows program: started without arguments, it leaves started.txt beside itself.
  std::string main_program() { return read_text(executable_beside_tests("test_helper.exe")); }

  TempFolder program;
  TempFolder scratch;
};

TEST_F(FreshenRunWin32Test, InstallsTheProgramLaunchesItThenFindsNothingNew) {
  publish_section("update", "2.0", {{"main.exe", main_program()}, {"core.dll", "core 2.0"}},
                  "main.exe");
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  // A program file that an earlier run had to set aside while it ran.
  write_text(program / (std::string(kSetAsidePrefix) + "0badc0de"), "old main.exe");

  const RunResult first = run_freshen("first");
  EXPECT_FALSE(path_exists(program / (std::string(kSetAsidePrefix) + "0badc0de")));
  EXPECT_EQ(milestones(first.errors), (Lines{SConnecting, SNewProgram, SCopying})) << first.errors;
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
  EXPECT_EQ(read_text(program / "main.exe"), main_program());
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  // The helper leaves started.txt empty, so its being there is the whole of it.
  EXPECT_EQ(wait_for_file(program / "started.txt", ""), "") << "main.exe was not started";
  DeleteFileW(system_path(program / "started.txt").c_str());

  const auto before = installed();
  const RunResult second = run_freshen("second");
  EXPECT_EQ(milestones(second.errors), (Lines{SConnecting, SUpToDate})) << second.errors;
  EXPECT_EQ(installed(), before);
}

TEST_F(FreshenRunWin32Test, InstallsAPatchOnceTheProgramIsCurrent) {
  publish_section("update", "3.0", {{"main.exe", "main 3.0"}});
  publish_section("packet", "patch-12",
                  {{"maps.big.dat", std::string(200000, 'm')}, {"sound.dat", "sound 12"}});
  write_text(program / "main.exe", "main 3.0");
  write_text(program / "update.ini", "[update]\r\nversion=3.0\r\n[packet]\r\nversion=patch-11\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewPatch, SCopying})) << result.errors;
  EXPECT_EQ(read_text(program / "maps.big.dat"), std::string(200000, 'm'));
  EXPECT_EQ(read_text(program / "sound.dat"), "sound 12");
  EXPECT_EQ(ReadIniString(program / "update.ini", "packet", "version"), "patch-12");
  EXPECT_EQ(read_text(program / "main.exe"), "main 3.0");
}

// The size and SHA-256 of content, as a manifest declares them.
DeclaredFile declared_of(const std::string& content) {
  return *ParseDeclaredFile(std::to_string(content.size()) + " " + sha256_hex(content));
}

// Objects made by the stock zstd command on the Unix side, as a publisher makes them, stored in
// the served folder under their own SHA-256; "base" given, a delta against it.
ObjectRef store_zstd_object(const TempFolder& scratch, const std::string& content,
                            const std::string& base = "") {
  write_text(scratch / "file", content);
  write_text(scratch / "base", base);
  std::vector<std::string> command = {"zstd", "-qq", "-f", "-19"};
  if (!base.empty()) command.push_back("--patch-from=" + unix_name_of(scratch / "base"));
  command.insert(command.end(),
                 {unix_name_of(scratch / "file"), "-o", unix_name_of(scratch / "object")});
  EXPECT_TRUE(run_unix_program(command)) << "zstd did not run";
  const std::string bytes = read_text(scratch / "object");
  const ObjectRef object =
      *ParseDeclaredFile(std::to_string(bytes.size()) + " " + sha256_hex(bytes));
  EXPECT_TRUE(create_folders_for(served_folder() + "/", ObjectPath(object)));
  write_text(served_folder() + "/" + ObjectPath(object), bytes);
  return object;
}

// An update whose files have deltas from the installed ones (and a compressed copy for a new
// file) installs the right bytes through them: no way fell back, which would leave its reason.
TEST_F(FreshenRunWin32Test, UpdateWithDeltasInstallsTheRightBytes) {
  std::string old_core, new_core;
  for (int i = 0; old_core.size() < 200000; ++i)
    old_core += "core line " + std::to_string(i) + "\n";
  new_core = old_core;
  new_core.replace(100000, 9, "rebuilt!!");
  const std::string old_data(150000, 'd'), new_data = old_data + "more data";
  const std::string new_extra(90000, 'x');
  publish_section("update", "2.0",
                  {{"core.dll", new_core}, {"data.pak", new_data}, {"extra.pak", new_extra}});
  const auto digest = [](const std::string& content) { return declared_of(content).sha256; };
  ReleaseIndex index;
  index.files[digest(new_core)].deltas[digest(old_core)] =
      store_zstd_object(scratch, new_core, old_core);
  index.files[digest(new_data)].deltas[digest(old_data)] =
      store_zstd_object(scratch, new_data, old_data);
  index.files[digest(new_extra)].compressed = store_zstd_object(scratch, new_extra);
  const ObjectRef index_object = store_zstd_object(scratch, FormatReleaseIndex(index));
  WriteIniString(served_folder() + "/update.txt", "update", kIndexKey,
                 FormatDeclaredFile(index_object));
  sign_manifest(served_folder() + "/update.txt");
  // The files at their names are damaged: only the objects can give the right bytes.
  for (const char* name : {"core.dll", "data.pak", "extra.pak"}) {
    write_text(served_folder() + "/" + name, "not the file");
  }
  write_text(program / "core.dll", old_core);
  write_text(program / "data.pak", old_data);
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  EXPECT_EQ(read_text(program / "core.dll"), new_core);
  EXPECT_EQ(read_text(program / "data.pak"), new_data);
  EXPECT_EQ(read_text(program / "extra.pak"), new_extra);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  for (const std::string& name : folder_entries(program.path())) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name << " is left";
  }
}

// A file listed as chunks is rebuilt from the chunks the installed file holds and the rest
// fetched. The publisher chunks only large files, but the updater takes a chunk list for a file
// of any size, so a few megabytes show the way. The objects of the chunks the installed file
// holds are not on the server, and the file at its name is damaged: only reused chunks and the
// fetched ones can give the right bytes.
TEST_F(FreshenRunWin32Test, UpdateThroughChunksInstallsTheRightBytes) {
  std::mt19937_64 random(7);
  std::string old_data(3 << 20, '\0');
  for (char& byte : old_data) byte = static_cast<char>(random());
  std::string new_data = old_data;
  new_data.replace(1 << 20, 100 << 10, std::string(100 << 10, 'n'));
  new_data.insert(2 << 20, std::string(20 << 10, 'i'));
  const auto cut = [](const std::string& data) {
    std::vector<std::string> chunks;
    ContentChunker chunker([&](std::string_view bytes) { chunks.emplace_back(bytes); });
    chunker.feed(data.data(), data.size());
    chunker.finish();
    return chunks;
  };
  std::set<std::string> held;
  for (const std::string& chunk : cut(old_data)) held.insert(chunk);
  publish_section("update", "2.0", {{"maps.big.dat", new_data}});

  std::vector<FileChunk> list;
  std::size_t fetched_chunks = 0;
  for (const std::string& chunk : cut(new_data)) {
    const ObjectRef object = store_zstd_object(scratch, chunk);
    list.push_back({declared_of(chunk), object});
    if (held.count(chunk) > 0) {
      ASSERT_TRUE(delete_file(served_folder() + "/" + ObjectPath(object)));
    } else {
      ++fetched_chunks;
    }
  }
  ASSERT_GT(fetched_chunks, 0u);
  ASSERT_LT(fetched_chunks, list.size() / 2) << "the change should leave most chunks held";
  ReleaseIndex index;
  index.files[declared_of(new_data).sha256].chunks =
      store_zstd_object(scratch, FormatChunkList(list));
  const ObjectRef index_object = store_zstd_object(scratch, FormatReleaseIndex(index));
  WriteIniString(served_folder() + "/update.txt", "update", kIndexKey,
                 FormatDeclaredFile(index_object));
  sign_manifest(served_folder() + "/update.txt");
  write_text(served_folder() + "/maps.big.dat", "not the file");
  write_text(program / "maps.big.dat", old_data);
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  EXPECT_TRUE(read_text(program / "maps.big.dat") == new_data) << "maps.big.dat differs";
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  for (const std::string& name : folder_entries(program.path())) {
    EXPECT_EQ(name.find(".part"), std::string::npos) << name << " is left";
  }
}

TEST_F(FreshenRunWin32Test, NamesInSubfoldersAndOutsideTheCodePageAreInstalled) {
  // Listed names use '/', whatever the system; the folders on the way are made. Blanks inside
  // a name travel percent-encoded, as every byte outside the code page does.
  const std::vector<ReleaseFile> files = {
      {"main.exe", "main 2.0"},
      {"data/关卡/level.pak", "level 2"},
      {"说明.txt", "readme"},
      {"Read Me.txt", "read me"},
      {"data/my maps/level 1.pak", "level 1"},
      {"说明　文件.txt", "说明"},
  };
  for (const char* folder : {"/data", "/data/关卡", "/data/my maps"}) {
    ASSERT_TRUE(CreateDirectoryW(system_path(served_folder() + folder).c_str(), nullptr));
  }
  publish_section("update", "2.0", files);
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying}))
      << result.errors;
  for (const ReleaseFile& file : files) {
    EXPECT_EQ(read_text(program / file.name), file.content) << file.name;
  }
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  const RunResult again = run_freshen("again");
  EXPECT_EQ(milestones(again.errors), (Lines{SConnecting, SUpToDate})) << again.errors;
}

TEST_F(FreshenRunWin32Test, NoServerShowsTheConnectionNotice) {
  // Nothing is published: the manifest is missing.
  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, kConnectFailed})) << result.errors;
  EXPECT_EQ(reasons_in(result.errors).size(), 1u) << result.errors;
  EXPECT_TRUE(installed().empty());
}

TEST_F(FreshenRunWin32Test, EachFailureLeavesItsReasonAndTheInstalledReleaseAlone) {
  const struct {
    const char* name;
    void (*break_it)(const std::string& server);
    const char* reason;
  } cases[] = {
      {"refused signature",
       [](const std::string& server) {
         write_text(server + "/update.txt", read_text(server + "/update.txt") + "\n");
       },
       "freshen: update.txt.minisig: "},
      {"hash mismatch",
       [](const std::string& server) { write_text(server + "/core.dll", "core 9.9"); },
       "freshen: core.dll: SHA-256 differs from the manifest"},
      {"missing file",
       [](const std::string& server) { DeleteFileW(system_path(server + "/core.dll").c_str()); },
       "freshen: core.dll: "},
  };
  for (const auto& c : cases) {
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen.exe") DeleteFileW(system_path(program / name).c_str());
    }
    publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    c.break_it(served_folder());

    const RunResult result = run_freshen(c.name);
    ASSERT_FALSE(milestones(result.errors).empty()) << c.name;
    EXPECT_EQ(milestones(result.errors).back(), kUpdateFailed) << c.name << ": " << result.errors;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << c.name << ": " << result.errors;
    EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << c.name << ": " << reasons[0];
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reasons[0] + "\n") << c.name;
    EXPECT_EQ(read_text(program / "main.exe"), "main 1.0") << c.name;
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0") << c.name;
  }
}

// As a script starts it: with /quiet or --quiet each documented code comes from the case it
// names, with reason lines alone on standard error and nothing launched; without arguments
// the same case exits with 0. (Wine has no display here: the window suite shows that a quiet
// run opens no window where one could be shown.)
TEST_F(FreshenRunWin32Test, EachExitCodeComesFromTheCaseItNamesAndNothingIsLaunched) {
  const auto install_release_1 = [&] {
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  };
  HANDLE other_run = INVALID_HANDLE_VALUE;
  const struct {
    const char* name;
    int exit_code;
    std::function<void()> prepare;
    std::vector<std::string> arguments;
  } cases[] = {
      {"updated",
       0,
       [&] {
         publish_section("update", "2.0", {{"main.exe", main_program()}, {"core.dll", "core 2.0"}},
                         "main.exe");
         install_release_1();
       },
       {"/quiet"}},
      {"nothing new",
       2,
       [&] {
         publish_section("update", "1.0", {{"main.exe", "main 1.0"}});
         install_release_1();
       },
       {"--quiet"}},
      // Nothing published: the server does not answer with a manifest.
      {"server unreachable", 10, [&] { install_release_1(); }, {"/quiet"}},
      {"verification refused",
       11,
       [&] {
         publish_section("update", "2.0", {{"main.exe", "main 2.0"}});
         write_text(served_folder() + "/update.txt",
                    read_text(served_folder() + "/update.txt") + "\n");
         install_release_1();
       },
       {"/quiet"}},
      {"install failed",
       12,
       [&] {
         publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
         install_release_1();
         ASSERT_TRUE(CreateDirectoryW(system_path(program / "core.dll").c_str(), nullptr));
       },
       {"/quiet"}},
      // Another run holds the folder's lock: its file, open without sharing.
      {"another run working",
       14,
       [&] {
         publish_section("update", "2.0", {{"main.exe", "main 2.0"}});
         install_release_1();
         other_run = CreateFileW(system_path(program / "freshen.lock").c_str(),
                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
         ASSERT_NE(other_run, INVALID_HANDLE_VALUE);
       },
       {"/quiet"}},
      // A release larger than any disk, which the manifest declares and nothing serves.
      {"not enough space",
       15,
       [&] {
         publish_section("update", "2.0", {{"main.exe", "main 2.0"}});
         const std::string manifest = served_folder() + "/update.txt";
         WriteIniString(manifest, HashSectionOf("update"), "main.exe",
                        "1000000000000000000 " + sha256_hex("main 2.0"));
         sign_manifest(manifest);
         install_release_1();
       },
       {"/quiet"}},
      {"bad argument", 64, [&] { install_release_1(); }, {"/loud"}},
      {"a bare word", 64, [&] { install_release_1(); }, {"quiet"}},
  };
  const auto start_over = [&] {
    if (other_run != INVALID_HANDLE_VALUE) CloseHandle(other_run);
    other_run = INVALID_HANDLE_VALUE;
    for (const std::string& name : folder_names(served_folder()))
      remove_all(served_folder() + "/" + name);
    // started.txt stays: it would tell of a launch by any run of the table.
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen.exe" && name != "started.txt") remove_all(program / name);
    }
  };
  for (const auto& c : cases) {
    start_over();
    c.prepare();
    // A folder at a file's name is not read.
    const std::map<std::string, std::string> before =
        c.exit_code == 64 ? installed() : std::map<std::string, std::string>();
    const RunResult quiet = run_captured(program / "freshen.exe", program.path(), scratch,
                                         std::string("quiet ") + c.name, c.arguments);
    EXPECT_EQ(quiet.exit_code, c.exit_code) << c.name << ": " << quiet.errors;
    EXPECT_EQ(quiet.output, "") << c.name;
    std::string errors = quiet.errors;
    if (c.exit_code == 64) {
      // The reason line, then the usage.
      const std::size_t usage = std::min(errors.find("usage: freshen.exe "), errors.size());
      EXPECT_EQ(errors.substr(usage), kUsage) << c.name;
      errors.resize(usage);
    }
    const Lines reasons = reasons_in(errors);
    EXPECT_EQ(reasons.size(), lines_in(errors).size())
        << c.name << ": only reason lines: " << quiet.errors;
    EXPECT_EQ(reasons.size(), c.exit_code == 0 || c.exit_code == 2 ? 0u : 1u)
        << c.name << ": " << quiet.errors;
    if (c.exit_code == 0) {
      EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
      EXPECT_EQ(read_text(program / "main.exe"), main_program());
      // Without arguments this install would launch the program, as the first test shows.
      continue;
    }
    if (c.exit_code == 64) {
      EXPECT_EQ(installed(), before) << c.name << ": nothing is touched";
      EXPECT_FALSE(path_exists(program / "freshen.lock")) << c.name;
      EXPECT_NE(quiet.errors.find(c.arguments.back()), std::string::npos) << quiet.errors;
      continue;
    }
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.0") << c.name;
    if (c.exit_code == 15) {
      EXPECT_NE(quiet.errors.find("not enough space: the update needs "), std::string::npos)
          << quiet.errors;
    }

    start_over();
    c.prepare();
    run_freshen(std::string(c.name) + " without arguments");  // which expects 0
  }
  start_over();
  // Launched, the program would have left started.txt within moments: the table's later runs
  // took many times as long.
  EXPECT_FALSE(path_exists(program / "started.txt")) << "a quiet run launched the program";
}

// A GUI program, asked what it is with its output redirected (as `freshen.exe /about | more`
// does): it prints there, exits with 0, and changes nothing, though a release waits.
TEST_F(FreshenRunWin32Test, AboutVersionAndHelpPrintToRedirectedOutputAndChangeNothing) {
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  publish_section("update", "2.0", {{"main.exe", main_program()}}, "main.exe");
  const auto everything = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& name : folder_entries(program.path())) {
      files[name] = read_text(program / name);
    }
    return files;
  };
  const MinisignPublicKey key = *ParseMinisignPublicKey(build_settings::kUpdatePublicKey);
  const std::string about = "freshen " + std::string(build_settings::kVersion) + "\n" +
                            "UPDATE_BASE_URL: http://127.0.0.1:" + std::to_string(nginx_port()) +
                            "/\n" + "UPDATE_PUBLIC_KEY: key ID " + FormatKeyId(key.key_id) + " (" +
                            build_settings::kUpdatePublicKey + ")\n" + "MAIN_PROGRAM: main.exe\n" +
                            "LAUNCH_WHEN_CURRENT: OFF\n" + "DOWNLOAD_RATE_LIMIT: 0 (no limit)\n";
  const std::string version = "freshen " + std::string(build_settings::kVersion) + "\n";
  const struct {
    const char* argument;
    std::string output;
  } cases[] = {
      {"/about", about},      {"--about", about}, {"/version", version},
      {"--version", version}, {"/?", kUsage},     {"/help", kUsage},
  };
  for (const auto& c : cases) {
    const auto before = everything();
    const RunResult result =
        run_captured(program / "freshen.exe", program.path(), scratch, "asked", {c.argument});
    EXPECT_EQ(result.exit_code, 0) << c.argument << ": " << result.errors;
    EXPECT_EQ(result.output, c.output) << c.argument;
    EXPECT_EQ(result.errors, "") << c.argument;
    EXPECT_EQ(everything(), before) << c.argument << ": no lock, log, record or install";
  }
}

// Two URLs, the first refusing connections (nothing listens on port 1): the update comes from
// the second at once, with one reason line that names the first.
TEST_F(FreshenRunWin32Test, UpdateComesFromTheSecondMirrorWhenTheFirstRefuses) {
  ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("freshen-mirrored.exe")).c_str(),
                        system_path(program / "freshen.exe").c_str(), FALSE));
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const std::string refusing = "http://127.0.0.1:1/";
  struct MirrorsSetting {
    explicit MirrorsSetting(const std::string& urls) {
      SetEnvironmentVariableW(L"FRESHEN_TEST_BASE_URLS", utf8_to_wide(urls).c_str());
    }
    ~MirrorsSetting() { SetEnvironmentVariableW(L"FRESHEN_TEST_BASE_URLS", nullptr); }
  } mirrors(refusing + ",http://127.0.0.1:" + std::to_string(nginx_port()) + "/");

  const RunResult result = run_freshen("mirrors");
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying}))
      << result.errors;
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_NE(reasons[0].find(refusing), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[0].find("trying the next mirror"), std::string::npos) << reasons[0];
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
}

// A limited user's updater under Program Files: it asks for an administrator's rights only to
// install, through a test build whose prompt the test answers (FRESHEN_TEST_ELEVATION, see
// elevating_main.cpp); a declined prompt changes nothing. Under Wine the folder is closed even
// to an administrator by the Unix side's immutable flag.
class FreshenElevationWin32Test : public FreshenRunWin32Test {
 protected:
  void SetUp() override {
    FreshenRunWin32Test::SetUp();
    ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("freshen-elevating.exe")).c_str(),
                          system_path(program / "freshen.exe").c_str(), FALSE));
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  }

  void TearDown() override {
    open_folder();
    SetEnvironmentVariableW(L"FRESHEN_TEST_ELEVATION", nullptr);
    SetEnvironmentVariableW(L"FRESHEN_TEST_LIMITED_USER", nullptr);
  }

  bool close_folder() { return run_unix_program({"chattr", "+i", unix_name_of(program.path())}); }
  void open_folder() { run_unix_program({"chattr", "-i", unix_name_of(program.path())}); }

  RunResult run_answering(const char* answer, const std::vector<std::string>& arguments,
                          const std::string& tag) {
    SetEnvironmentVariableW(L"FRESHEN_TEST_ELEVATION", utf8_to_wide(answer).c_str());
    return run_captured(program / "freshen.exe", program.path(), scratch, tag, arguments);
  }
};

const std::string kAskedLine = "freshen-elevating: asked for an administrator's rights to run";

TEST_F(FreshenElevationWin32Test, OnlyAnInstallAsksAndADeclinedPromptChangesNothing) {
  publish_section("update", "1.0", {{"main.exe", "main 1.0"}});
  ASSERT_TRUE(close_folder()) << "chattr +i on the program folder failed (needs root and ext4)";
  const auto before = installed();
  const RunResult current = run_answering("decline", {"/rate-limit", "0"}, "current");
  EXPECT_EQ(current.exit_code, 2) << current.errors;
  EXPECT_EQ(current.errors.find(kAskedLine), std::string::npos) << current.errors;
  EXPECT_TRUE(reasons_in(current.errors).empty()) << current.errors;

  publish_section("update", "2.0", {{"main.exe", main_program()}}, "main.exe");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    bool asks;
  } cases[] = {
      {"with an argument", {"/rate-limit", "0"}, 16, true},
      {"quiet, which never asks", {"/quiet"}, 13, false},
      {"without arguments", {}, 0, true},
  };
  for (const auto& c : cases) {
    const RunResult result = run_answering("decline", c.arguments, c.name);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.errors;
    EXPECT_EQ(result.errors.find(kAskedLine + " --install-only") != std::string::npos, c.asks)
        << c.name << ": " << result.errors;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << c.name << ": " << result.errors;
    EXPECT_NE(reasons[0].find(c.asks ? "the prompt for them was declined"
                                     : "this user may not change files in"),
              std::string::npos)
        << reasons[0];
    EXPECT_EQ(installed(), before) << c.name;
  }
  open_folder();
  EXPECT_FALSE(path_exists(program / "started.txt"));
}

// The user's run decides and launches; the copy, started through the system's own request for
// an administrator's rights (which Wine grants without a prompt), installs and records.
TEST_F(FreshenElevationWin32Test, AcceptedPromptHasTheCopyInstallAndTheUsersRunLaunch) {
  publish_section("update", "2.0", {{"main.exe", main_program()}, {"core.dll", "core 2.0"}},
                  "main.exe");
  SetEnvironmentVariableW(L"FRESHEN_TEST_LIMITED_USER", L"1");
  const RunResult result = run_answering("accept", {"/rate-limit", "0"}, "accepted");
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_NE(result.errors.find(kAskedLine + " --install-only"), std::string::npos) << result.errors;
  EXPECT_TRUE(reasons_in(result.errors).empty()) << result.errors;
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(wait_for_file(program / "started.txt", ""), "") << "main.exe was not started";
}

TEST_F(FreshenElevationWin32Test, InstallOnlyRunInstallsAndNeverLaunches) {
  publish_section("update", "2.0", {{"main.exe", main_program()}}, "main.exe");
  const RunResult result = run_answering("decline", {"/install-only"}, "install-only");
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(result.errors.find(kAskedLine), std::string::npos) << result.errors;
  EXPECT_EQ(read_text(program / "main.exe"), main_program());
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  // The helper leaves started.txt within moments of its start; a while is given to show it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(path_exists(program / "started.txt")) << "the copy launched the program";
}

// Only a record that is missing counts as missing: a record, or a state file, that is there
// but cannot be read (here a folder at its name) ends the run before anything is fetched, with
// its reason, rather than reinstalling the program or dropping the floor against replays.
TEST_F(FreshenRunWin32Test, RecordOrStateThatCannotBeReadEndsTheRunWithItsReason) {
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}});
  for (const std::string name : {"update.ini", "freshen.state"}) {
    for (const std::string& left : folder_entries(program.path())) {
      if (left != "freshen.exe") remove_all(program / left);
    }
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    DeleteFileW(system_path(program / name).c_str());
    ASSERT_TRUE(CreateDirectoryW(system_path(program / name).c_str(), nullptr)) << name;

    const RunResult result = run_freshen(name);
    EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, kUpdateFailed}))
        << name << ": " << result.errors;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << name << ": " << result.errors;
    // The file, then the operation on its path and the system's own words.
    EXPECT_EQ(reasons[0].rfind("freshen: " + name + ": ", 0), 0u) << reasons[0];
    const std::size_t path_end = reasons[0].find("\\" + name + ": ");
    ASSERT_NE(path_end, std::string::npos) << reasons[0];
    EXPECT_GT(reasons[0].size(), path_end + name.size() + 3) << reasons[0];
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reasons[0] + "\n") << name;
    EXPECT_EQ(read_text(program / "main.exe"), "main 1.0") << name;
    EXPECT_FALSE(path_exists(program / "update.tmp")) << name << ": nothing is fetched";
  }
}

// Under Wine a Unix symbolic link shows as the file it leads to, and DeleteFileW removes that
// file. Planted at each name the updater removes, renames over or appends to in its folder, a
// link to a file outside is removed itself or refused, and the file stays as it was. The run
// fetches main.exe and then fails on core.dll, so it passes every one of the names.
TEST_F(FreshenRunWin32Test, UnixLinksAtTheUpdatersOwnNamesLeaveWhatTheyLeadToAlone) {
  const std::string names[] = {
      std::string(kSetAsidePrefix) + "0badc0de",  // removed as a leftover when the run starts
      std::string(kProbePrefix) + "1f2e3d4c",     // likewise
      "update.tmp",                               // the copy of the manifest
      "main.tmp",                                 // main.exe's download
      "freshen.log",                              // the reason line is appended to it
  };
  TempFolder outside;
  for (const std::string& name : names) {
    for (const std::string& left : folder_entries(program.path())) {
      if (left != "freshen.exe") remove_all(program / left);
    }
    publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
    write_text(served_folder() + "/core.dll", "core 9.9");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    write_text(outside / "victim", "keep me");
    ASSERT_TRUE(plant_unix_link(program / name, outside / "victim")) << name << ": is this Wine?";
    ASSERT_EQ(read_text(program / name), "keep me") << name;

    const RunResult result = run_freshen(name);
    EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying, kUpdateFailed}))
        << name << ": " << result.errors;
    EXPECT_EQ(reasons_in(result.errors),
              Lines{"freshen: core.dll: SHA-256 differs from the manifest"})
        << name << ": " << result.errors;
    EXPECT_EQ(try_read_text(outside / "victim"), std::optional<std::string>("keep me")) << name;
    // A refused link stays, and once the victim is gone Wine shows it to no removal of its own.
    run_unix_program({"rm", "-f", "--", unix_name_of(program / name)});
  }
}

// The release is in place and recorded, but the program it names cannot be started: the user,
// waiting for the program, sees the failure notice, and the reason names the program.
TEST_F(FreshenRunWin32Test, ProgramThatCannotBeStartedLeavesItsReasonAndTheNotice) {
  publish_section("update", "2.0", {{"main.exe", "not a program"}, {"core.dll", "core 2.0"}},
                  "main.exe");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying, kUpdateFailed}))
      << result.errors;
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_EQ(reasons[0].rfind("freshen: main.exe: start ", 0), 0u) << reasons[0];
  EXPECT_NE(reasons[0].find("\\main.exe: "), std::string::npos) << reasons[0];
  EXPECT_EQ(without_log_times(read_text(program / "freshen.log")), reasons[0] + "\n");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(read_text(program / "main.exe"), "not a program");
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
}

// Names that are one file here (letter case, a trailing dot), that end a part with a blank or
// that the updater keeps for itself, and a manifest over the limit: refused before any file is
// downloaded.
TEST_F(FreshenRunWin32Test, ManifestsThatCannotBeInstalledFaithfullyAreRefusedBeforeAnyDownload) {
  const auto hashes_line = [](const std::string& name) {
    return name + "=1 " + sha256_hex("x") + "\r\n";
  };
  const auto manifest_listing = [&](const std::vector<std::string>& names) {
    std::string list = "main.exe", hashes = hashes_line("main.exe");
    for (const std::string& name : names) {
      list += "|" + name;
      hashes += hashes_line(name);
    }
    return "[update]\r\nversion=2.0\r\nfiles=" + list + "\r\n[update.hashes]\r\n" + hashes;
  };
  std::string over_limit = manifest_listing({});
  while (over_limit.size() <= 1024 * 1024) over_limit += "; padding that no updater reads\r\n";
  const struct {
    const char* what;
    std::string manifest;
    const char* reason;
  } cases[] = {
      {"Unicode case twins", manifest_listing({"a.Ä", "a.ä"}),
       "freshen: a.ä: the name and \"a.Ä\" are one name where letter case is ignored"},
      {"a trailing dot", manifest_listing({"a.txt", "a.txt."}),
       "freshen: a.txt.: the name and \"a.txt\" are one name on Windows"},
      {"the record", manifest_listing({"UPDATE.INI"}),
       "freshen: UPDATE.INI: the name is the updater's own update.ini"},
      {"a folder ending with a blank, which Windows drops", manifest_listing({"maps /a.pak"}),
       "freshen: maps /a.pak: its part \"maps \" ends with a blank"},
      {"over the limit", over_limit, "freshen: update.txt: the manifest is too large"},
  };
  for (const auto& c : cases) {
    for (const std::string& name : folder_entries(program.path())) {
      if (name != "freshen.exe") DeleteFileW(system_path(program / name).c_str());
    }
    write_text(served_folder() + "/update.txt", c.manifest);
    sign_manifest(served_folder() + "/update.txt");
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    // The state file takes the newest signature's time whether the release is refused or not,
    // and a failed install keeps its copy of the manifest.
    const auto installed_files = [this] {
      auto files = installed();
      files.erase("freshen.state");
      files.erase("update.tmp");
      return files;
    };
    const auto before = installed_files();

    const RunResult result = run_freshen(c.what);
    ASSERT_FALSE(milestones(result.errors).empty()) << c.what;
    EXPECT_EQ(milestones(result.errors).back(), kUpdateFailed) << c.what << ": " << result.errors;
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << c.what << ": " << result.errors;
    EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << c.what << ": " << reasons[0];
    // No temporary file: nothing was downloaded, and the record is as it was.
    EXPECT_EQ(installed_files(), before) << c.what;
  }
}

// A manifest copy that cannot be written is this computer's fault, named as such, not the
// server's.
TEST_F(FreshenRunWin32Test, FolderAtTheManifestCopyIsALocalFailureThatNamesIt) {
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}});
  const std::string name = "update.tmp";
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  ASSERT_TRUE(CreateDirectoryW(system_path(program / name).c_str(), nullptr)) << name;

  const RunResult result = run_freshen(name);
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, kUpdateFailed}))
      << name << ": " << result.errors;
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << name << ": " << result.errors;
  EXPECT_NE(reasons[0].find(name), std::string::npos) << reasons[0];
  EXPECT_EQ(read_text(program / "main.exe"), "main 1.0");
  EXPECT_TRUE(RemoveDirectoryW(system_path(program / name).c_str()));
}

TEST_F(FreshenRunWin32Test, DownloadCutOffByAResetIsResumed) {
  // nginx hands resumed.bin to the fault server, whose first answer breaks off half way.
  const std::string content = pattern_bytes(3 << 20);
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"resumed.bin", content}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying}))
      << result.errors;
  EXPECT_EQ(sha256_hex(read_text(program / "resumed.bin")), sha256_hex(content));
  // The answer that broke off, and the one that finished it.
  EXPECT_EQ(fault_server_requests_for("resumed.bin"), 2);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
}

// As a power cut or a reboot ends a run: killed half way through a large download, the run
// has already saved what the next one needs to continue it, and the next asks for the rest.
TEST_F(FreshenRunWin32Test, LargeDownloadKilledHalfWayIsContinuedByTheNextRun) {
  const std::string big = pattern_bytes(12 << 20);  // served at 2 MiB a second
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"resumable.bin", big}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  RunningProgram updater(program / "freshen.exe");
  ASSERT_TRUE(updater.is_started());
  const auto part_size = [&] { return own_file_size(program / "resumable.tmp").value_or(0); };
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       part_size() < (3u << 20) && std::chrono::steady_clock::now() < give_up;) {
    Sleep(50);
  }
  updater.end();
  const std::uint64_t kept = part_size();
  ASSERT_GE(kept, 3u << 20) << "the download never got under way";
  ASSERT_LT(kept, big.size()) << "the download finished before the kill";

  run_freshen();
  EXPECT_EQ(sha256_hex(read_text(program / "resumable.bin")), sha256_hex(big));
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  // The second run asked for the rest only: a 206 answer of fewer bytes than the file.
  const char* access_log = std::getenv("FRESHEN_TEST_NGINX_ACCESS_LOG");
  ASSERT_NE(access_log, nullptr) << "run by run_with_servers, which names nginx's log";
  Lines requests;
  for (const std::string& line : lines_in(read_text(access_log))) {
    if (line.find("GET /resumable.bin ") != std::string::npos) requests.push_back(line);
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].find("\" 206 " + std::to_string(big.size() - kept) + " "),
            std::string::npos)
      << requests[1] << " (kept " << kept << " bytes)";
}

// Only a run that installs ends the program, and only the copy in its own folder.
TEST_F(FreshenRunWin32Test, EndsTheProgramInItsFolderToInstallAndLeavesOneOfTheSameNameElsewhere) {
  TempFolder elsewhere;
  for (const std::string& path : {program / "main.exe", elsewhere / "MAIN.EXE"}) {
    ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("test_helper.exe")).c_str(),
                          system_path(path).c_str(), FALSE));
  }
  RunningProgram ours(program / "main.exe", {"sleep"});
  RunningProgram theirs(elsewhere / "MAIN.EXE", {"sleep"});
  ASSERT_TRUE(ours.is_started() && theirs.is_started());
  run_freshen("nothing published");
  EXPECT_EQ(ours.exit_code(std::chrono::milliseconds(500)), std::nullopt)
      << "main.exe was ended with nothing to install";
  publish_section("update", "1.0", {{"core.dll", "core 1"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  run_freshen("nothing new");
  EXPECT_EQ(ours.exit_code(std::chrono::milliseconds(500)), std::nullopt)
      << "main.exe was ended with nothing to install";
  publish_section("update", "2.0", {{"core.dll", "core 2"}});
  run_freshen("an install");
  EXPECT_EQ(read_text(program / "core.dll"), "core 2");
  EXPECT_EQ(ours.exit_code(kPatientWait), std::optional<unsigned long>(0))
      << "main.exe was not ended with code 0";
  EXPECT_EQ(theirs.exit_code(std::chrono::milliseconds(0)), std::nullopt)
      << "a program of the same name elsewhere was ended";
}

TEST_F(FreshenRunWin32Test, TwoRunsAtOnceLeaveOneReleaseWholeAndTheSecondEndsAtOnce) {
  int turned_away = 0;
  for (int round = 1; round <= 3; ++round) {
    const std::string version = "2." + std::to_string(round);
    const std::string slow = pattern_bytes((3 << 20) + round);
    publish_section("update", version, {{"main.exe", "main " + version}, {"slow.bin", slow}});
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

    RunResult results[2];
    std::thread second([&] { results[1] = run_freshen("second-" + version); });
    results[0] = run_freshen("first-" + version);
    second.join();

    int installs = 0;
    for (const RunResult& result : results) {
      if (milestones(result.errors) == Lines{SConnecting, SNewProgram, SCopying}) {
        ++installs;
      } else {
        ++turned_away;
        // Turned away before it showed, ended or touched anything: one reason line only.
        EXPECT_TRUE(milestones(result.errors).empty()) << result.errors;
        const Lines reasons = reasons_in(result.errors);
        ASSERT_EQ(reasons.size(), 1u) << result.errors;
        EXPECT_NE(reasons[0].find("another run"), std::string::npos) << reasons[0];
      }
    }
    EXPECT_GE(installs, 1) << version;
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), version);
    EXPECT_EQ(read_text(program / "main.exe"), "main " + version);
    EXPECT_EQ(sha256_hex(read_text(program / "slow.bin")), sha256_hex(slow)) << version;
  }
  // Each run takes seconds to fetch slow.bin, and both start together.
  EXPECT_GE(turned_away, 1) << "the two runs never overlapped";
}

std::vector<std::string> set_aside_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& name : folder_names(folder)) {
    if (name.rfind(kSetAsidePrefix, 0) == 0) names.push_back(name);
  }
  return names;
}

// Windows will not replace a file in use: here the updater itself, running, and a library that
// a program outside the folder keeps loaded. Each is moved aside and the new file takes its
// place; the next run is the new updater, and it removes what was set aside.
TEST_F(FreshenRunWin32Test, FilesInUseAndTheUpdaterItselfAreReplacedAndTheNextRunCleansUp) {
  ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("test_library.dll")).c_str(),
                        system_path(program / "core.dll").c_str(), FALSE));
  TempFolder elsewhere;
  ASSERT_TRUE(CopyFileW(utf8_to_wide(executable_beside_tests("test_helper.exe")).c_str(),
                        system_path(elsewhere / "helper.exe").c_str(), FALSE));
  RunningProgram holder(elsewhere / "helper.exe",
                        {"load", program / "core.dll", elsewhere / "loaded.txt"});
  ASSERT_TRUE(holder.is_started());
  ASSERT_EQ(wait_for_file(elsewhere / "loaded.txt", ""), "") << "the library was not loaded";
  ASSERT_FALSE(write_file_atomically(program / "core.dll", "overwritten"))
      << "a loaded library can be replaced here: the test shows nothing";

  // The new updater: the same program with bytes after its end, which Windows ignores.
  const std::string new_updater =
      read_text(program / "freshen.exe") + std::string("\0next release", 13);
  publish_section(
      "update", "2.0",
      {{"freshen.exe", new_updater}, {"core.dll", "core 2.0"}, {"main.exe", "main 2.0"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");

  const RunResult first = run_freshen("first");
  EXPECT_EQ(milestones(first.errors), (Lines{SConnecting, SNewProgram, SCopying})) << first.errors;
  EXPECT_EQ(reasons_in(first.errors), Lines{});
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
  EXPECT_EQ(read_text(program / "freshen.exe"), new_updater);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  // The library is still loaded from its file, now set aside; the old updater's file was in
  // use until the run ended.
  EXPECT_EQ(set_aside_in(program.path()).size(), 2u);

  holder.end();
  const RunResult second = run_freshen("second");
  EXPECT_EQ(milestones(second.errors), (Lines{SConnecting, SUpToDate})) << second.errors;
  EXPECT_EQ(set_aside_in(program.path()), std::vector<std::string>{});
  EXPECT_EQ(read_text(program / "freshen.exe"), new_updater);
}

// A kill between moving a file in use aside and putting its replacement in place leaves the
// file missing; the record still names the old release, so the next run puts it back.
TEST_F(FreshenRunWin32Test, AFileLeftMissingBetweenSettingAsideAndReplacingIsRepairedByTheNextRun) {
  publish_section("update", "2.0", {{"main.exe", "main 2.0"}, {"core.dll", "core 2.0"}});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  write_text(program / "main.exe", "main 2.0");
  write_text(program / (std::string(kSetAsidePrefix) + "1f2e3d4c"), "core 1.0");

  const RunResult result = run_freshen();
  EXPECT_EQ(milestones(result.errors), (Lines{SConnecting, SNewProgram, SCopying}))
      << result.errors;
  EXPECT_EQ(read_text(program / "core.dll"), "core 2.0");
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0");
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_EQ(set_aside_in(program.path()), std::vector<std::string>{});
}

}  // namespace
