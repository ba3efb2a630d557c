// The real freshen against signed manifests whose names it cannot install faithfully (its own
// names, names that are one file on some system), a manifest over its size limit, a signature
// whose expiry cannot be read, and a release whose temporary file is the other kind's file.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "messages.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// The notice as it stands in the headless run's errors, caption, colon and text, so that tests can
// compare it with a whole line.
const std::string kUpdateFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

// Cuts text at its newlines and returns, in their order, the lines that keep accepts. A tail
// without a newline is dropped: "a\nb" gives just "a".
Lines lines_where(const std::string& text, const std::function<bool(const std::string&)>& keep) {
  Lines kept;
  std::size_t start = 0;
  // The condition sets end to the next newline from start on, and the step moves start just past
  // it. Two newlines in a row therefore give an empty line, which keep sees as well.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (keep(text.substr(start, end - start))) kept.push_back(text.substr(start, end - start));
  }
  return kept;
}

// Searching backwards from position 0 makes this a test of the line's beginning, so "freshen: "
// further along in a line does not count.
bool is_reason(const std::string& line) { return line.rfind("freshen: ", 0) == 0; }

// The paths that nginx's access log (format "combined") saw asked for.
std::set<std::string> requested_paths(const std::string& access_log) {
  // Being a set, it loses order, repeats and status codes: a test can tell from it what was asked
  // for, but not how often or with what success.
  std::set<std::string> paths;
  for (const std::string& line :
       lines_where(read_text(access_log), [](const std::string&) { return true; })) {
    const std::size_t start = line.find("\"GET ");
    // When there is no GET in the line, start is npos, and a search from there finds nothing
    // either, so the test below skips the line.
    const std::size_t end = line.find(" HTTP/", start);
    if (start != std::string::npos && end != std::string::npos) {
      // 5 is the length of "GET with its opening quote and its blank: from "GET /update.txt
      // HTTP/1.1" this takes /update.txt. The log holds the request as it was sent, so
      // percent-encoding stays visible.
      paths.insert(line.substr(start + 5, end - start - 5));
    }
  }
  return paths;
}

// A manifest written out by hand, as a publisher with a trusted key could sign it: both kinds'
// lists, each file with its size and SHA-256, and the files on the server.
std::string manifest_of(const std::string& server, const std::vector<ReleaseFile>& program_files,
                        const std::vector<ReleaseFile>& patch_files) {
  // Besides building the text, this puts the listed files into the server folder, so a refusal
  // cannot come from a missing download. One file main.exe with content "main 2.0" gives
  // files=main.exe in [update], and in [update.hashes] main.exe=8, a blank and the SHA-256.
  std::string text;
  for (const auto& [section, version, files] :
       {std::tuple{"update", "2.0", &program_files}, std::tuple{"packet", "p2", &patch_files}}) {
    // A kind without files gets no section at all, rather than one with an empty list.
    if (files->empty()) continue;
    std::string list, hashes;
    for (const ReleaseFile& file : *files) {
      write_text(server + "/" + file.name, file.content);
      // The separator goes before each name but the first, so two names give "a|b" with no bar at
      // either end.
      list += (list.empty() ? "" : "|") + file.name;
      hashes += file.name + "=" + std::to_string(file.content.size()) + " " +
                sha256_hex(file.content) + "\n";
    }
    text += std::string("[") + section + "]\nversion=" + version + "\nfiles=" + list +
            "\nexecute_file=\n[" + section + ".hashes]\n" + hashes;
  }
  return text;
}

// SetUp places just the updater. A test then writes the installed files, the record and a signed
// manifest, and starts nginx on TEST_UPDATE_PORT before calling run_freshen. It judges the result
// by the lines in errors, by installed() and, where it matters, by nginx's access log.
class FreshenNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
  }

  CommandResult run_freshen() {
    // Refused releases go through this helper as well as installed ones, so a test must tell the
    // two apart by the error lines and the folder, not by a failing exit code.
    return run_headless_to_success({program / "freshen"}, program.path());
  }

  // The program folder without the updater itself and its own files (a failed install keeps
  // its copy of the manifest, update.tmp, as it is).
  std::map<std::string, std::string> installed() {
    // Maps each path to its content. update.ini is not taken out below, so comparing two results
    // also compares the recorded versions, and a stray temporary file such as data.tmp would show
    // up as a difference.
    auto files = snapshot(program.path());
    for (const char* own : {"freshen", "freshen.check", "freshen.lock", "freshen.log",
                            "freshen.state", "update.tmp"}) {
      // Erasing a name that is not there does nothing, so it does not matter which of these files
      // a run has made.
      files.erase(own);
    }
    return files;
  }

  TempFolder program;
  TempFolder server;
  // Kept apart from server, which the refusal test deletes between its cases while nginx goes on
  // writing its log.
  TempFolder logs;
};

TEST_F(FreshenNamesTest, ManifestsThatCannotBeInstalledFaithfullyAreRefusedBeforeAnyDownload) {
  // Read once, so that the case with two expires fields gives the same time in both: the
  // repetition is what is wrong there, not a conflict of values.
  const std::uint64_t now = seconds_now();
  const std::vector<ReleaseFile> main_only = {{"main.exe", "main 2.0"}};
  const struct {
    const char* what;
    // These go into the manifest's [update] section and patch_files into [packet]. Twins across
    // kinds need one name in each.
    std::vector<ReleaseFile> program_files;
    std::vector<ReleaseFile> patch_files;
    std::string trusted_comment;  // minisign's own when empty
    // Compared with the beginning of the reason line, so it may stop short of the line's end, as
    // the first case does after "(its record".
    const char* reason;
  } cases[] = {
      {"the record",
       {{"main.exe", "main 2.0"}, {"update.ini", "[update]\r\nversion=2.0\r\n"}},
       {},
       "",
       "freshen: update.ini: the name is the updater's own update.ini (its record"},
      {"the manifest's copy",
       {{"main.exe", "main 2.0"}, {"update.tmp", "x"}},
       {},
       "",
       "freshen: update.tmp: the name is the updater's own update.tmp"},
      {"the updater's log in capitals",
       main_only,
       {{"FRESHEN.LOG", "x"}},
       "",
       "freshen: FRESHEN.LOG: the name starts with \"freshen.\""},
      {"ASCII case twins",
       {{"main.exe", "main 2.0"}, {"README.txt", "a"}, {"readme.txt", "b"}},
       {},
       "",
       "freshen: readme.txt: the name and \"README.txt\" are one name where letter case is "
       "ignored"},
      {"Unicode case twins",
       {{"main.exe", "main 2.0"}, {"a.Ä", "a"}, {"a.ä", "b"}},
       {},
       "",
       "freshen: a.ä: the name and \"a.Ä\" are one name where letter case is ignored"},
      {"twins across kinds",
       main_only,
       {{"MAIN.EXE", "patch"}},
       "",
       "freshen: MAIN.EXE: the name and \"main.exe\" are one name where letter case is ignored"},
      {"a trailing dot",
       {{"main.exe", "main 2.0"}, {"a.txt", "a"}, {"a.txt.", "b"}},
       {},
       "",
       "freshen: a.txt.: the name and \"a.txt\" are one name on Windows, which drops trailing "
       "dots"},
      {"a blank at a name's start, which the reader drops from a key",
       {{"main.exe", "main 2.0"}, {" Read Me.txt", "x"}},
       {},
       "",
       "freshen:  Read Me.txt: the name starts with a blank"},
      {"expires twice",
       main_only,
       {},
       trusted_comment_at(now, now + 86400) + "\texpires:" + std::to_string(now + 86400),
       "freshen: update.txt.minisig: the signature's expires field is given twice or is not a "
       "plain number"},
      {"expires not a number",
       main_only,
       {},
       trusted_comment_at(now) + "\texpires:never",
       "freshen: update.txt.minisig: the signature's expires field is given twice or is not a "
       "plain number"},
  };
  const std::string access_log = logs / "access.log";
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "access_log " + access_log + ";");
  for (const auto& c : cases) {
    // The folder is emptied under the running server, so that no file of an earlier case can be
    // served in this one.
    std::filesystem::remove_all(server.path());
    std::filesystem::create_directories(server.path());
    write_text(server / "update.txt", manifest_of(server.path(), c.program_files, c.patch_files));
    // The signature covers the manifest's bytes, so signing has to follow the write. With a valid
    // signature, the name or the expires field is what remains to be refused.
    sign_with_minisign(server / "update.txt", false, c.trusted_comment);
    write_text(program / "main.exe", "main 1.0");
    // Both records are behind what manifest_of writes (1.0 against 2.0, p1 against p2), so a case
    // has something new to install whichever kind it lists.
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n[packet]\r\nversion=p1\r\n");
    const auto before = installed();
    // Emptied for each case, so that the paths read at its end are its own.
    write_text(access_log, "");

    const CommandResult result = run_freshen();
    const Lines reasons = lines_where(result.errors, is_reason);
    // An assertion that stops the test, since the next line reads reasons[0].
    ASSERT_EQ(reasons.size(), 1u) << c.what << ": " << result.errors;
    EXPECT_EQ(reasons[0].rfind(c.reason, 0), 0u) << c.what << ": " << reasons[0];
    // Just the last of the other lines is compared, because lines such as SConnecting may come
    // before the notice.
    EXPECT_EQ(
        lines_where(result.errors, [](const std::string& line) { return !is_reason(line); }).back(),
        kUpdateFailed)
        << c.what;
    EXPECT_EQ(installed(), before)
        << c.what << ": the record and the installed files stay as they were";
    // The server folder has no update.signed here, so the updater goes on to the manifest and its
    // signature as two files. A listed file's path in this set would mean that a download began
    // before the refusal.
    EXPECT_EQ(requested_paths(access_log),
              (std::set<std::string>{"/update.signed", "/update.txt", "/update.txt.minisig"}))
        << c.what << ": nothing but the manifest and its signature is fetched";
  }
}

// Over the limit, the server still answered: the notice is not the connection's.
TEST_F(FreshenNamesTest, ManifestOverTheLimitIsNamedTooLarge) {
  std::string manifest = manifest_of(server.path(), {{"main.exe", "main 2.0"}}, {});
  // Stops at the first size above 1048576 bytes. A padding line has 51 bytes, so the manifest
  // passes the limit by 51 at most.
  while (manifest.size() <= 1024 * 1024) {
    manifest += "; padding that no updater reads, to pass the limit\n";
  }
  write_text(server / "update.txt", manifest);
  // Signed after the padding, so the signature fits the whole manifest and its size is the one
  // thing wrong with it.
  sign_with_minisign(server / "update.txt");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const auto before = installed();
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);

  const CommandResult result = run_freshen();
  EXPECT_EQ(
      lines_where(result.errors, is_reason),
      Lines{"freshen: update.txt: the manifest is too large: more than the updater's limit of "
            "1048576 bytes"})
      << result.errors;
  // The inner parentheses keep the macro from taking the comma between the two lines for one
  // between its own arguments.
  EXPECT_EQ(lines_where(result.errors, [](const std::string& line) { return !is_reason(line); }),
            (Lines{SConnecting, kUpdateFailed}));
  EXPECT_EQ(installed(), before);
}

// An update file data.bin would download to data.tmp, which the data patch lists: the patch's
// installed file must stay, and both records must stay true.
TEST_F(FreshenNamesTest, TemporaryFileNeverTakesTheOtherKindsFile) {
  const std::string patch_data = "patch data, installed";
  write_text(server / "update.txt",
             manifest_of(server.path(), {{"main.exe", "main 2.0"}, {"data.bin", "data 2.0"}},
                         {{"data.tmp", patch_data}}));
  sign_with_minisign(server / "update.txt");
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "data.tmp", patch_data);
  // The patch is already recorded as p2, the version the manifest offers, and data.tmp holds the
  // listed content. Just the update from 1.0 to 2.0 is left to do, and it must work around that
  // file.
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n[packet]\r\nversion=p2\r\n");
  NginxServer nginx(server.path(), TEST_UPDATE_PORT);

  const CommandResult first = run_freshen();
  EXPECT_EQ(lines_where(first.errors, is_reason), Lines{}) << first.errors;
  // The whole folder is compared, so this also fails if a temporary file under some other name is
  // left behind.
  EXPECT_EQ(installed(),
            (std::map<std::string, std::string>{
                {"main.exe", "main 2.0"},
                {"data.bin", "data 2.0"},
                {"data.tmp", patch_data},
                {"update.ini", "[update]\r\nversion=2.0\r\n[packet]\r\nversion=p2\r\n"}}));
  // A second run against the same server finds nothing to do, which shows that the first left
  // records and files that agree with the manifest.
  const CommandResult second = run_freshen();
  EXPECT_EQ(lines_where(second.errors, [](const std::string& line) { return !is_reason(line); }),
            (Lines{SConnecting, SUpToDate}));
  EXPECT_EQ(read_text(program / "data.tmp"), patch_data);
}

// Blanks inside names, as freshen-publish releases them: each name is asked for percent-encoded
// and installed as it was listed, and remembered as installed for the next run.
TEST_F(FreshenNamesTest, NamesWithBlanksInsideArePublishedFetchedEncodedAndInstalled) {
  const std::map<std::string, std::string> release_files = {
      {"main.exe", "main 2.0"},
      {"Read Me.txt", "read me"},
      {"my maps/level 1.pak", "level 1"},
      {"说明 文件.txt", "说明"},
  };
  TempFolder release;
  for (const auto& [name, content] : release_files) {
    // Makes "my maps" before its file is written. For a name without a folder the parent is the
    // release folder itself, which exists, and the call does nothing.
    std::filesystem::create_directories(std::filesystem::path(release / name).parent_path());
    write_text(release / name, content);
  }
  const CommandResult published =
      run_command({FRESHEN_PUBLISH_BINARY, "release", "--server", server.path(), "--kind", "update",
                   "--version", "2.0", "--from", release.path(), "-s", TEST_SECRET_KEY});
  ASSERT_EQ(published.exit_code, 0) << published.errors;
  write_text(program / "main.exe", "main 1.0");
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  const std::string access_log = logs / "access.log";
  NginxServer nginx(server.path(), TEST_UPDATE_PORT, "access_log " + access_log + ";");

  const CommandResult first = run_freshen();
  EXPECT_EQ(lines_where(first.errors, is_reason), Lines{}) << first.errors;
  std::map<std::string, std::string> expected = release_files;
  // The snapshot lists a folder under its name with a closing slash and empty content.
  expected["my maps/"] = "";
  expected["update.ini"] = "[update]\r\nversion=2.0\r\n";
  EXPECT_EQ(installed(), expected);
  // A blank becomes %20 and each UTF-8 byte of a Chinese character its own escape, so 说 is
  // %E8%AF%B4, while the slash between folder and file stays as it is. The publisher wrote
  // update.signed, so update.txt and its signature are not asked for.
  EXPECT_EQ(requested_paths(access_log),
            (std::set<std::string>{"/update.signed", "/main.exe", "/Read%20Me.txt",
                                   "/my%20maps/level%201.pak",
                                   "/%E8%AF%B4%E6%98%8E%20%E6%96%87%E4%BB%B6.txt"}));
  // The newline in front ties the match to the start of a line, so the name must be stored whole
  // and with its blank unencoded.
  EXPECT_NE(read_text(program / "freshen.state").find("\nRead Me.txt="), std::string::npos)
      << "what was installed is remembered under its name";

  const CommandResult second = run_freshen();
  EXPECT_EQ(lines_where(second.errors, [](const std::string& line) { return !is_reason(line); }),
            (Lines{SConnecting, SUpToDate}));
  EXPECT_EQ(installed(), expected);
}

}  // namespace
