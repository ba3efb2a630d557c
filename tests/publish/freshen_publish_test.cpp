// freshen-publish run as a publisher runs it, checked against the stock minisign command.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "base64.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "minisign.h"
#include "test_support.h"
#include "text_lines.h"
#include "trusted_comment.h"

namespace {

using namespace std::chrono_literals;

// Runs the publisher as its own process, so a test sees what a user sees: exit code, standard
// output, standard error and the files left behind. The input becomes its standard input, which is
// how the key tests answer password prompts. The two minutes bound a hung run; releases of
// thousands of files must fit into them too.
CommandResult publish(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::vector<std::string> argv = {FRESHEN_PUBLISH_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  CommandOptions options;
  options.input = input;
  options.timeout = 120s;
  return run_command(argv, options);
}

// The key line of a key file (the line after its comment).
std::string lines_after_comment(const std::string& file_text) {
  // Without a line break find gives npos, and npos + 1 wraps to 0, so the text is then read from
  // its start. For "abc\nKEY\n" the start is 4, the next break is at 7, and the three characters
  // between them are returned. If that second break is missing, the length is larger than what is
  // left and substr stops at the end of the text.
  const std::size_t start = file_text.find('\n') + 1;
  return file_text.substr(start, file_text.find('\n', start) - start);
}

// Gives the text back unchanged when its first line break is also its last character. Empty text
// passes as well: find gives npos and size() - 1 wraps round to the same value. Text with no
// closing line break gets the prefix, just as text of several lines does.
std::string one_line(const std::string& text) {
  return text.find('\n') == text.size() - 1 ? text : "more than one line: " + text;
}

// The part must lie within a single line, so a match cannot be pieced together from the end of one
// message and the start of the next. Other lines are ignored, which lets a test name the one
// message it is about while the program prints more around it.
bool has_line_with(const std::string& text, const std::string& part) {
  const std::vector<std::string> lines = lines_in(text);
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

// The key id of a public key file, as minisign prints it.
std::string key_id_of(const std::string& public_key_file) {
  // When the file does not parse, the sentence returned in place of an id ends up in the expected
  // text of the caller, so the comparison there fails and names the file, where dereferencing an
  // empty result would be undefined.
  const auto key = ParseMinisignPublicKey(read_text(public_key_file));
  return key ? FormatKeyId(key->key_id) : "no key in " + public_key_file;
}

// Writes a file of a release, making the folders on its way.
void write_in(const std::string& folder, const std::string& name, const std::string& content) {
  // A name may hold folders, as "data/.cache/x.bin" does, and those must exist before the file can
  // be written. Folders that are already there are no error, so several files may share one, and
  // for a plain name the parent is the release folder itself.
  std::filesystem::create_directories(std::filesystem::path(folder + "/" + name).parent_path());
  write_text(folder + "/" + name, content);
}

// Whole seconds since 1970, the unit of the timestamp and expiry in a signature's trusted comment,
// so the tests can compare and add the two directly.
std::uint64_t now_seconds() { return static_cast<std::uint64_t>(std::time(nullptr)); }

// A time as a publisher reads it, told by the C library rather than by the code under test.
std::string utc_text(std::uint64_t seconds) {
  // gmtime_r converts without the local time zone, so the text is the same on any machine. The
  // result takes 23 characters, 19 for date and time and 4 for " UTC", and with its terminating
  // zero fits the 32 of the buffer.
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

// Gives each test fresh temporary folders: one with a key pair, one with a release of two files,
// and a server folder that starts out empty. Tests publish with release_kind, change the release
// or server folder, and then look at the manifest, the signature or what verify says. Many
// expected messages depend on the two files' contents and lengths, 11 bytes for main.exe and 7 for
// data/level.pak, so changing them here changes those tests.
class FreshenPublishTest : public ::testing::Test {
 protected:
  // The key has no password, so releases in the tests need no input. A failed assertion in SetUp
  // keeps the test body from running, which spares a reader the many failures that a missing key
  // would cause later.
  void SetUp() override {
    ASSERT_EQ(
        publish({"keygen", "--unencrypted", "-p", keys / "k.pub", "-s", keys / "k.key"}).exit_code,
        0);
    std::filesystem::create_directories(release / "data");
    write_text(release / "main.exe", "program 1.1");
    write_text(release / "data/level.pak", "level 7");
  }
  // The extra arguments come last on purpose: tests pass an option a second time, such as "-s"
  // with another key or "--server" with another folder, and count on the later value replacing the
  // one given here. Putting them first would make those tests run with the fixture's values.
  CommandResult release_kind(const std::string& kind, const std::string& version,
                             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments = {"release",      "--server",  server.path(), "--kind",
                                          kind,           "--version", version,       "--from",
                                          release.path(), "-s",        keys / "k.key"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return publish(arguments);
  }
  // Checks the server folder against the fixture's own public key. A test that releases with
  // another key has to check the signature by other means.
  CommandResult verify() {
    return publish({"verify", "--server", server.path(), "-p", keys / "k.pub"});
  }
  // Releases a folder of main.exe and what prepare adds, as update 2.0 unless extra says
  // otherwise, expecting a refusal with a line of standard error that holds each of named, and
  // a server folder left exactly as it was.
  void expect_refused(const std::string& what,
                      const std::function<void(const std::string&)>& prepare,
                      const std::vector<std::string>& extra, const std::string& named) {
    // Wraps the single text in a list, so a case that expects one message and a case that expects
    // several go through the same checks.
    expect_refused(what, prepare, extra, std::vector<std::string>{named});
  }
  void expect_refused(const std::string& what,
                      const std::function<void(const std::string&)>& prepare,
                      const std::vector<std::string>& extra,
                      const std::vector<std::string>& named) {
    // The snapshot has to come before the release runs, since the comparison at the end is what
    // shows that a refusal wrote nothing. It is taken anew for each call, so cases may follow one
    // another on the same server folder.
    const auto before = snapshot(server.path());
    TempFolder case_release;
    // main.exe is written before prepare runs, so a case can remove it again to get an empty
    // release. Its content "program" differs from the fixture's "program 1.1", which makes it a
    // changed file against a server that holds the fixture's release.
    write_text(case_release / "main.exe", "program");
    prepare(case_release.path());
    std::vector<std::string> arguments = {
        "release", "--server", server.path(),       "--kind", "update",      "--version",
        "2.0",     "--from",   case_release.path(), "-s",     keys / "k.key"};
    // As in release_kind, a case's own arguments come after the defaults, so {"--version", "1.0"}
    // replaces the 2.0 above and {"--from", ...} replaces the case's folder.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const CommandResult result = publish(arguments);
    // Refused releases and bad calls end with 2, whereas verify ends with 1 when it finds a
    // problem in what was published. The tests hold the two apart.
    EXPECT_EQ(result.exit_code, 2) << what;
    // Each part may be found on a different line, so one case can ask for several problems
    // reported in the same run.
    for (const std::string& part : named) {
      EXPECT_TRUE(has_line_with(result.errors, part)) << what << ": " << part << "\n"
                                                      << result.errors;
    }
    EXPECT_EQ(snapshot(server.path()), before) << what;
  }
  // Signs the manifest again with stock minisign and the same key, dated at timestamp, as
  // another machine with another clock would.
  void sign_dated(std::uint64_t timestamp) {
    // Only update.txt.minisig is replaced; the manifest stays as it was and update.signed keeps
    // the earlier signature. The trusted comment has the same form the publisher writes, a
    // timestamp, a tab and the file name, so the next release can read the time from it.
    const CommandResult signed_file =
        run_command({"minisign", "-S", "-s", keys / "k.key", "-m", server / "update.txt", "-t",
                     "timestamp:" + std::to_string(timestamp) + "\tfile:update.txt"});
    // A failed assertion here leaves only this helper, not the test that called it; the test is
    // marked as failed but goes on.
    ASSERT_EQ(signed_file.exit_code, 0) << signed_file.errors;
  }
  std::string trusted_comment() {
    // The file is read again at each call, so the result belongs to the latest release or signing.
    // If the signature does not parse, the words returned instead make a comparison fail with a
    // readable text.
    const auto signature = ParseMinisignSignature(read_text(server / "update.txt.minisig"));
    return signature ? signature->trusted_comment : "no signature";
  }
  TrustedComment signed_times() { return ParseTrustedComment(trusted_comment()); }
  // A second opinion that shares no code with the publisher: stock minisign checks the manifest
  // and prints the trusted comment it found, which the expiry test reads.
  CommandResult minisign_verify() {
    return run_command({"minisign", "-V", "-p", keys / "k.pub", "-m", server / "update.txt"});
  }

  // Keys live outside the release and server folders, so a secret key is neither published with a
  // release nor counted in a snapshot of the server. Tests also keep state files and a link to the
  // server folder there for the same reason.
  TempFolder keys, release, server;
};

TEST_F(FreshenPublishTest, KeygenWritesAPrivateSecretKeyAndNeverOverwrites) {
  // Zeroed at the start, so if stat fails the mode reads as 0 and the comparison with 0600 fails
  // instead of using leftover memory.
  struct stat info {};
  stat((keys / "k.key").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string secret = read_text(keys / "k.key");
  // The same call as in SetUp, now with both files present: it must be refused, point to the
  // option that allows it, and leave the secret key byte for byte as it was.
  const CommandResult again =
      publish({"keygen", "--unencrypted", "-p", keys / "k.pub", "-s", keys / "k.key"});
  EXPECT_EQ(again.exit_code, 2);
  EXPECT_NE(one_line(again.errors).find("--force"), std::string::npos) << again.errors;
  EXPECT_EQ(read_text(keys / "k.key"), secret);
  const CommandResult forced =
      publish({"keygen", "--unencrypted", "--force", "-p", keys / "k.pub", "-s", keys / "k.key"});
  EXPECT_EQ(forced.exit_code, 0);
  // Read after the forced run, so this is the new key's line, the one that run could have printed.
  // Both output streams are searched for it, because either may end up in a terminal's scrollback
  // or a build log.
  const std::string new_secret_line = lines_after_comment(read_text(keys / "k.key"));
  EXPECT_EQ(forced.output.find(new_secret_line), std::string::npos) << "the secret key was printed";
  EXPECT_EQ(forced.errors.find(new_secret_line), std::string::npos);
}

TEST_F(FreshenPublishTest, ReleaseWritesASignedManifestThatMinisignAndVerifyAccept) {
  // Left to themselves the names are listed in sorted order, data/level.pak before main.exe. The
  // order option moves main.exe to the front, which the expected list below shows.
  const CommandResult result =
      release_kind("update", "1.1", {"--execute", "main.exe", "--order", "main.exe"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  const std::string manifest = server / "update.txt";
  EXPECT_EQ(ReadIniString(manifest, "update", "files"), "main.exe|data/level.pak");
  EXPECT_EQ(ReadIniString(manifest, "update", "execute_file"), "main.exe");
  // An entry in the hash section is the file's size in bytes, a blank and its SHA-256 in
  // hexadecimal; "level 7" has 7 bytes.
  EXPECT_EQ(ReadIniString(manifest, "update.hashes", "data/level.pak"),
            "7 " + sha256_hex("level 7"));
  EXPECT_EQ(read_text(server / "data/level.pak"), "level 7");
  // Checked by both tools, since they cover different things: minisign knows only the signature
  // over the manifest, while verify also compares the listed files with their sizes and hashes.
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "k.pub", "-m", manifest}).exit_code, 0);
  const CommandResult verified = verify();
  EXPECT_EQ(verified.exit_code, 0) << verified.output << verified.errors;
}

// A server names a file's version by its time in whole seconds and its size: update.signed of
// the next release, here as long as the one before, is dated after it even when the one before
// carries a later time than the clock's (written within the same second, or on a clock ahead).
TEST_F(FreshenPublishTest, EachReleaseDatesItsSignedFileAfterTheOneBefore) {
  namespace fs = std::filesystem;
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const fs::path signed_file = server / "update.signed";
  const fs::file_time_type ahead = fs::last_write_time(signed_file) + std::chrono::seconds(100);
  // Moves the file's time 100 seconds ahead, so that simply writing it again at the current time
  // would give it an earlier date. The release must look at the old file's time and go past it.
  fs::last_write_time(signed_file, ahead);
  const std::uintmax_t size_before = fs::file_size(signed_file);

  // The new content is as long as the old one, and so is version 1.2 beside 1.0. That keeps
  // update.signed at the same size, so its time is the only thing left to tell the two releases
  // apart.
  write_text(release / "main.exe", "program 1.2");
  ASSERT_EQ(release_kind("update", "1.2").exit_code, 0);
  ASSERT_EQ(fs::file_size(signed_file), size_before) << "the case needs two files of one size";
  // Both times are cut to whole seconds before they are compared. A step from 100.2 to 100.9 would
  // be later by the clock, yet both would count as 100.
  EXPECT_GT(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(signed_file)),
            std::chrono::floor<std::chrono::seconds>(ahead));
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, ReleaseOfOneKindKeepsTheOtherAndDropsItsOwnStaleEntries) {
  // Both kinds first publish the same two files, so the later update has entries of its own to
  // drop while the packet's entries for the same names have to stay.
  ASSERT_EQ(release_kind("packet", "p1").exit_code, 0);
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  std::filesystem::remove(release / "data/level.pak");
  // main.exe keeps its content, because the packet lists it too and a release that gives a shared
  // file other content is refused.
  write_text(release / "core.dll", "core");
  ASSERT_EQ(release_kind("update", "1.1").exit_code, 0);
  const std::string manifest = server / "update.txt";
  EXPECT_EQ(ReadIniString(manifest, "packet", "version"), "p1");
  EXPECT_EQ(ReadIniString(manifest, "packet", "files"), "data/level.pak|main.exe");
  EXPECT_EQ(ReadIniString(manifest, "update", "files"), "core.dll|main.exe");
  // A missing entry reads as an empty string, so this shows that the stale hash is gone along with
  // the name in the list.
  EXPECT_EQ(ReadIniString(manifest, "update.hashes", "data/level.pak"), "");
  // The packet still lists data/level.pak, so the file must have stayed in the server folder
  // although the update dropped it; verify would otherwise report it as missing.
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, RefusesWhatTheUpdaterCouldNotInstallAndChangesNothing) {
  // Most of these names would not survive the way to the updater. In the manifest an equals sign
  // ends a key, a vertical bar separates the names of the list, a semicolon or bracket at the
  // start makes a comment or section, and blanks at the ends get lost. In a web address, "#", "?"
  // and "%" have meanings of their own. The last two cases are about options that name files.
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {"equals sign", [](const std::string& r) { write_text(r + "/a=b", "x"); }, {}, "a=b"},
      {"separator", [](const std::string& r) { write_text(r + "/a|b", "x"); }, {}, "a|b"},
      {"leading semicolon", [](const std::string& r) { write_text(r + "/;a", "x"); }, {}, ";a"},
      {"leading bracket", [](const std::string& r) { write_text(r + "/[a", "x"); }, {}, "[a"},
      {"leading blank", [](const std::string& r) { write_text(r + "/ a", "x"); }, {}, " a"},
      {"trailing blank", [](const std::string& r) { write_text(r + "/a ", "x"); }, {}, "a "},
      {"control character", [](const std::string& r) { write_text(r + "/a\tb", "x"); }, {}, "a\tb"},
      {"blank at a folder's start",
       [](const std::string& r) { write_in(r, "data/ maps/a", "x"); },
       {},
       "its part \" maps\" starts with a blank"},
      {"ideographic space at the end",
       [](const std::string& r) { write_text(r + "/a\u3000", "x"); },
       {},
       "\"a\u3000\": the name ends with a blank"},
      {"fragment sign", [](const std::string& r) { write_text(r + "/a#b", "x"); }, {}, "a#b"},
      {"query sign", [](const std::string& r) { write_text(r + "/a?b", "x"); }, {}, "a?b"},
      {"percent sign", [](const std::string& r) { write_text(r + "/a%41", "x"); }, {}, "a%41"},
      {"execute outside", [](const std::string&) {}, {"--execute", "../evil.sh"}, "../evil.sh"},
      {"order names a missing file",
       [](const std::string&) {},
       {"--order", "nope.exe"},
       "nope.exe"},
  };
  // A valid release goes first, so that each refusal below has something on the server that it
  // could have damaged.
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const auto before = snapshot(server.path());
  for (const auto& c : cases) expect_refused(c.what, c.prepare, c.arguments, c.named);
  // The version becomes a value in the manifest. "1.0\n[evil]" would take up two lines there, the
  // second of them reading as a section header, and the blank in front of " 1.0" would not come
  // back when the value is read.
  for (const std::string version : {"", "1.0\n[evil]", " 1.0"}) {
    const CommandResult result = release_kind("update", version);
    EXPECT_EQ(result.exit_code, 2) << version;
    EXPECT_NE(one_line(result.errors).find("version"), std::string::npos) << result.errors;
  }
  // Covers the version cases, which call release_kind directly and so do not get the comparison
  // that expect_refused makes.
  EXPECT_EQ(snapshot(server.path()), before);
}

TEST_F(FreshenPublishTest, RefusesNamesAndValuesTheUpdaterWouldReadAsOthers) {
  // Each case lists names to create beside main.exe, or arguments, or both. In the quotes case the
  // sorted list is 'a|main.exe|z', which starts and ends with a quote, and a reader that strips
  // such a pair returns other names. For the expiry, 213503982334602 days are more seconds than 64
  // bits hold; 213503982334601 days fit with 25215 seconds to spare, so adding them to the current
  // time goes past the end.
  const struct {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {"updater's file", {"freshen.ini"}, {}, "\"freshen.ini\": the name starts with \"freshen.\""},
      {"updater's prefix below the top, any case",
       {"data/Freshen.log"},
       {},
       "its part \"Freshen.log\" starts with \"freshen.\""},
      {"updater's prefix on a folder", {"FRESHEN.d/x"}, {}, "its part \"FRESHEN.d\" starts with"},
      {"updater's name below the top", {"data/freshen.exe"}, {}, "its part \"freshen.exe\" starts"},
      {"the server's objects",
       {"freshen.objects/ab/cdef"},
       {},
       "its part \"freshen.objects\" starts with \"freshen.\""},
      {"the publisher's history",
       {"freshen.history"},
       {},
       "\"freshen.history\": the name starts with \"freshen.\""},
      {"updater's record",
       {"update.ini"},
       {},
       "\"update.ini\": the name is the updater's own update.ini"},
      {"updater's record in capitals",
       {"UPDATE.INI"},
       {},
       "\"UPDATE.INI\": the name is the updater's own"},
      {"record with a dotless i",
       {"update.ını"},
       {},
       "\"update.ını\": the name is the updater's own"},
      {"record's replacement",
       {"update.ini.new-x1"},
       {},
       "\"update.ini.new-x1\": the name is one of the updater's own update.ini.new-*"},
      {"manifest's copy", {"update.tmp"}, {}, "\"update.tmp\": the name is the updater's own"},
      {"record as a folder", {"update.ini/x"}, {}, "its part \"update.ini\" is the updater's own"},
      {"signature's copy",
       {"update.tmp.minisig"},
       {},
       "\"update.tmp.minisig\": the name is the updater's own"},
      {"manifest", {"update.txt"}, {}, "\"update.txt\": the name is the updater's own"},
      {"signature",
       {"Update.txt.minisig"},
       {},
       "\"Update.txt.minisig\": the name is the updater's own"},
      {"C1 control", {"a\xC2\x85.txt"}, {}, "must not hold C1 controls, bidirectional controls"},
      {"right-to-left override",
       {"a\xE2\x80\xAEtxt.exe"},
       {},
       "must not hold C1 controls, bidirectional"},
      {"left-to-right isolate",
       {"\xE2\x81\xA6x.dat"},
       {},
       "must not hold C1 controls, bidirectional"},
      {"line separator", {"a\u2028b.txt"}, {}, "controls or line breaks (U+0080-U+009F"},
      {"not UTF-8", {"caf\xE9.txt"}, {}, "a listed name must be valid UTF-8"},
      {"colon", {"ab:c"}, {}, "\"ab:c\": Windows cannot hold"},
      {"asterisk", {"a*b"}, {}, "\"a*b\": Windows cannot hold"},
      {"double quote", {"a\"b"}, {}, "\"a\"b\": Windows cannot hold"},
      {"less than", {"a<b"}, {}, "\"a<b\": Windows cannot hold"},
      {"greater than", {"a>b"}, {}, "\"a>b\": Windows cannot hold"},
      {"device name with extension", {"aux.txt"}, {}, "\"aux.txt\": the name is a device"},
      {"device name in mixed case", {"Nul"}, {}, "\"Nul\": the name is a device"},
      {"numbered device", {"com1.dat"}, {}, "\"com1.dat\": the name is a device"},
      {"device name as a folder", {"data/LPT9/x"}, {}, "its part \"LPT9\" is a device"},
      {"trailing dot", {"a."}, {}, "\"a.\": the name ends in a dot"},
      {"folder with a trailing dot", {"data./x"}, {}, "its part \"data.\" ends in a dot"},
      {"execute folder with a trailing blank",
       {},
       {"--execute", "bin /run.exe"},
       "its part \"bin \" ends with a blank"},
      {"execute device name", {}, {"--execute", "con"}, "\"con\": the name is a device"},
      {"files value in quotes", {"'a", "z'"}, {}, "would read back as \"a|main.exe|z\""},
      {"execute in quotes", {}, {"--execute", "'main.exe'"}, "execute_file value \"'main.exe'\""},
      {"other kind's file with other content", {}, {}, "\"main.exe\" is also listed by the packet"},
      {"expires in zero days", {}, {"--expires-in", "0"}, "--expires-in"},
      {"expires in no number", {}, {"--expires-in", "soon"}, "--expires-in"},
      {"expires in negative days", {}, {"--expires-in", "-3"}, "--expires-in"},
      {"expires in more days than 64 bits hold",
       {},
       {"--expires-in", "213503982334602"},
       "--expires-in"},
      {"expires past the last second", {}, {"--expires-in", "213503982334601"}, "--expires-in"},
  };
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  // The packet binds main.exe to the fixture's content, which every case release differs from.
  ASSERT_EQ(release_kind("packet", "p1").exit_code, 0);
  // Since main.exe in each case's release differs from the packet's, there is a refusal for that
  // in addition to the case's own reason. The exit code alone would therefore prove little, and it
  // is the expected text that shows the case's own rule was applied.
  for (const auto& c : cases) {
    const auto add_files = [&](const std::string& r) {
      for (const std::string& file : c.files) write_in(r, file, "x");
    };
    expect_refused(c.what, add_files, c.arguments, c.named);
  }
}

// Names that are one file on some system, in this release or against the other kind's list on
// the server, and a manifest larger than updaters take.
TEST_F(FreshenPublishTest, RefusesNamesThatAreOneFileSomewhereAndManifestsOverTheLimit) {
  // The returned function holds its own copy of the names, because it is called long after the
  // list passed in here is gone. Each file's content includes its name, so twins are told apart by
  // content as well.
  const auto files = [](std::vector<std::string> names) {
    return [names](const std::string& r) {
      for (const std::string& name : names) write_in(r, name, "x " + name);
    };
  };
  // With folder and extension a name has 234 characters: 5 for "long/", 225 for the padded number
  // and 4 for ".dat". In the list it takes 235 with its separator, together 517,000 bytes. In the
  // hash section it takes at least 301 with the equals sign, the size, a blank and 64 digits,
  // together 662,200. The sum is above the limit of 1,048,576, although neither part is above it
  // alone.
  const auto many_long_names = [](const std::string& r) {
    // 2,200 names of 230 characters: each takes two of them in the manifest.
    for (int i = 0; i < 2200; ++i) {
      const std::string number = std::to_string(i);
      // The padding shrinks as the number grows, so 7 and 2199 give names of equal length and the
      // manifest's size can be foretold to the byte. The last part of the path has 229 characters,
      // within the 255 that common Linux file systems allow.
      write_in(r, "long/" + std::string(225 - number.size(), 'n') + number + ".dat", "");
    }
  };
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    const char* named;
  } cases[] = {
      {"case twins", files({"README.txt", "readme.txt"}),
       "\"readme.txt\": the name and \"README.txt\" are one name where letter case is ignored"},
      {"Unicode case twins", files({"a.Ä", "a.ä"}),
       "\"a.ä\": the name and \"a.Ä\" are one name where"},
      {"dotless i against I", files({"fıle.txt", "FILE.txt"}),
       "\"fıle.txt\": the name and \"FILE.txt\" are"},
      {"folders in two cases", files({"Data/a.pak", "data/b.pak"}),
       "\"data/b.pak\": its folder \"data\" and the folder \"Data\" of \"Data/a.pak\""},
      {"twin of the other kind's file", files({"maps.dat"}),
       "\"Maps.dat\": the name and \"maps.dat\" are one name where letter case is ignored, as on "
       "Windows (listed by the packet release on the server; republish that kind)"},
      {"manifest over the limit", many_long_names,
       "update.txt would be 1181763 bytes, more than the updater's limit of 1048576 bytes"},
  };
  TempFolder patch;
  // The packet on the server holds "Maps.dat", which the case with "maps.dat" then meets from the
  // update's side. The message names the other kind, since the clash cannot be seen in the new
  // release's folder.
  write_in(patch.path(), "Maps.dat", "maps");
  ASSERT_EQ(publish({"release", "--server", server.path(), "--kind", "packet", "--version", "p1",
                     "--from", patch.path(), "-s", keys / "k.key"})
                .exit_code,
            0);
  for (const auto& c : cases) expect_refused(c.what, c.prepare, {}, c.named);

  // A manifest made by hand fails verify for the same rule.
  write_text(server / "update.txt",
             read_text(server / "update.txt") +
                 "[update]\nversion=9\nfiles=MAPS.DAT\n[update.hashes]\nMAPS.DAT=4 " +
                 sha256_hex("maps") + "\n");
  // The file exists with the listed size and content, and the manifest is signed again with the
  // right key, so neither a missing file nor a bad signature accounts for the problem about the
  // two names expected below.
  write_text(server / "MAPS.DAT", "maps");
  ASSERT_EQ(
      run_command({"minisign", "-S", "-s", keys / "k.key", "-m", server / "update.txt"}).exit_code,
      0);
  const CommandResult verified = verify();
  EXPECT_EQ(verified.exit_code, 1);
  EXPECT_NE(verified.output.find("problem: \"Maps.dat\": the name and \"MAPS.DAT\" are one name"),
            std::string::npos)
      << verified.output << verified.errors;
}

TEST_F(FreshenPublishTest, RefusesLinksLeadingOutsideAndEmptyReleases) {
  namespace fs = std::filesystem;
  // The functions that link to the key folder capture the fixture. A relative target is resolved
  // from the folder that holds the link, so "../.." placed at the top of the release leads out of
  // it. Following a link out of the release would publish files that nobody put there, here a
  // folder with the secret key.
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    const char* named;
  } cases[] = {
      {"link to a file outside",
       [this](const std::string& r) { fs::create_symlink(keys / "k.pub", r + "/key.pub"); },
       "/key.pub: a symbolic link to"},
      {"link to a folder outside",
       [this](const std::string& r) { fs::create_directory_symlink(keys.path(), r + "/keys"); },
       "/keys: a symbolic link to"},
      {"relative link leading outside",
       [](const std::string& r) { fs::create_directory_symlink("../..", r + "/up"); },
       "/up: a symbolic link to"},
      {"link loop",
       [](const std::string& r) {
         fs::create_directories(r + "/data");
         // From data, ".." is the release folder itself, so a walk that followed this link would
         // go through data/again/data/again without end. The target lies inside the release, so
         // the rule against leading outside does not catch it.
         fs::create_directory_symlink("..", r + "/data/again");
       },
       "/data/again: a symbolic link back to a folder that holds it"},
      {"dangling link",
       [](const std::string& r) { fs::create_symlink("gone.exe", r + "/dangling.exe"); },
       "/dangling.exe: a symbolic link that leads nowhere"},
      {"empty release", [](const std::string& r) { fs::remove(r + "/main.exe"); },
       "holds no files"},
      {"empty folders only",
       [](const std::string& r) {
         // Takes away the main.exe that expect_refused wrote just before, so that nothing but
         // folders is left. Folders alone do not make a release.
         fs::remove(r + "/main.exe");
         fs::create_directories(r + "/data/empty");
       },
       "holds no files"},
  };
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  for (const auto& c : cases) expect_refused(c.what, c.prepare, {}, c.named);
}

TEST_F(FreshenPublishTest, AcceptsNamesThatOnlyResembleRefusedOnes) {
  // Each name stands just outside a rule tested above. Device numbers have one digit, so com10 is
  // free, as is lpt without a digit; data/update.ini is not at the top; update.ini.old lacks the
  // "new-" part; a quote at the start of the list does no harm when the list does not end with
  // one; and blanks, wide ones included, are fine inside a name.
  for (const std::string name : {"freshen.exe",        "FRESHEN.EXE",      "freshen",
                                 "data/freshen",       "freshener.txt",    "auxiliary.txt",
                                 "com10.dat",          "lpt.txt",          "console.log",
                                 "nul_device.txt",     "v1.0/a.b",         "'quoted'.txt",
                                 "data/update.ini",    "update.ini.old",   "update.tmpl",
                                 "说明.txt",           "Read Me.txt",      "my maps/level  1.pak",
                                 "说明\u3000文件.txt", "no\u00A0break.txt"}) {
    // The release folder is new for each name, but the server folder is shared, so the names of
    // one round are dropped from the list in the next.
    TempFolder case_release;
    write_in(case_release.path(), "main.exe", "program 1.1");
    write_in(case_release.path(), name, "x");
    // Each is a new version: the same one with other files would be refused. The updater's own
    // names pass the name rule; what such a file holds is the updater guard's to check
    // (updater_guard_test.cpp), and --new-url lets this one through unchecked.
    std::vector<std::string> arguments = {
        "release",     "--server", server.path(),       "--kind", "update",      "--version",
        "1.0 " + name, "--from",   case_release.path(), "-s",     keys / "k.key"};
    if (name == "freshen" || name == "freshen.exe" || name == "FRESHEN.EXE") {
      arguments.push_back("--new-url");
    }
    const CommandResult result = publish(arguments);
    EXPECT_EQ(result.exit_code, 0) << name << ": " << result.errors;
    // The list is split and compared name by name for equality. A search in the raw value would
    // also accept "freshen" as a part of "freshener.txt", and would miss that a blank was lost at
    // the end of a name.
    const auto names = SplitFileList(ReadIniString(server / "update.txt", "update", "files"));
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// The updater keeps clashing temporary files apart and reads values whole, so such releases
// go out as they are.
TEST_F(FreshenPublishTest, AcceptsClashingNamesAndListsOfThousandsOfFiles) {
  TempFolder case_release;
  // main.exe and main.dll differ only in their extension, and update.dat shares its stem with the
  // manifest.
  write_in(case_release.path(), "main.exe", "program");
  write_in(case_release.path(), "main.dll", "library");
  write_in(case_release.path(), "update.dat", "data");
  for (int i = 0; i < 2000; ++i)
    write_in(case_release.path(), "art/a" + std::to_string(i) + ".png", "x");
  const CommandResult result =
      publish({"release", "--server", server.path(), "--kind", "update", "--version", "1.0",
               "--from", case_release.path(), "-s", keys / "k.key"});
  ASSERT_EQ(result.exit_code, 0) << result.errors;
  // The 2000 pictures and the three files above; a value cut short on writing or reading would
  // give fewer.
  EXPECT_EQ(SplitFileList(ReadIniString(server / "update.txt", "update", "files")).size(), 2003u);
  EXPECT_EQ(publish({"verify", "--server", server.path(), "-p", keys / "k.pub"}).exit_code, 0);
}

TEST_F(FreshenPublishTest, ReleaseFollowsLinksThatStayInsideTheReleaseFolder) {
  // Covers a link to a file, a link to that link, and a link to a folder given by its full path.
  // What counts is where a link ends up, not how its target is written.
  std::filesystem::create_symlink("data/level.pak", release / "alias.pak");
  std::filesystem::create_symlink("alias.pak", release / "chain.pak");
  std::filesystem::create_directory_symlink(release / "data", release / "more");
  ASSERT_EQ(release_kind("update", "1.1").exit_code, 0);
  EXPECT_EQ(ReadIniString(server / "update.txt", "update", "files"),
            "alias.pak|chain.pak|data/level.pak|main.exe|more/level.pak");
  // The server gets plain copies in real folders. A link copied as a link would point into the
  // release folder, which may not exist on the machine that serves the files.
  EXPECT_FALSE(std::filesystem::is_symlink(server / "more"));
  for (const std::string name : {"alias.pak", "chain.pak", "more/level.pak"}) {
    EXPECT_FALSE(std::filesystem::is_symlink(server / name)) << name;
    EXPECT_EQ(read_text(server / name), "level 7") << name;
  }
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, SignatureTimesNeverGoBack) {
  // Taken before the release, so it is a lower bound for the signature's time. Where a time is
  // missing, value_or(0) below gives 0, which falls short of this bound.
  const std::uint64_t before = now_seconds();
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const std::uint64_t first = signed_times().timestamp.value_or(0);
  EXPECT_GE(first, before);
  EXPECT_EQ(trusted_comment(), "timestamp:" + std::to_string(first) + "\tfile:update.txt");
  // Releases follow one another within a second here; each must still be later than the last.
  ASSERT_EQ(release_kind("packet", "p1").exit_code, 0);
  const std::uint64_t second = signed_times().timestamp.value_or(0);
  EXPECT_GT(second, first);
  ASSERT_EQ(release_kind("update", "1.1").exit_code, 0);
  EXPECT_GT(signed_times().timestamp.value_or(0), second);

  // A signature dated about eleven and a half days ahead, as a machine with a wrong clock would
  // leave it. The next release may not use the present time, which would be earlier, and takes the
  // smallest later one, future + 1.
  const std::uint64_t future = now_seconds() + 1000000;
  sign_dated(future);
  ASSERT_EQ(release_kind("update", "1.2").exit_code, 0);
  EXPECT_EQ(signed_times().timestamp, future + 1);
  EXPECT_EQ(signed_times().expires, std::nullopt);
  EXPECT_EQ(minisign_verify().exit_code, 0);

  // When the old signature cannot be read there is no earlier time to stay ahead of, and the
  // release goes back to the clock: not before the start of the test, and well before the future
  // date used above.
  write_text(server / "update.txt.minisig", "not a signature\n");
  ASSERT_EQ(release_kind("update", "1.3").exit_code, 0);
  EXPECT_GE(signed_times().timestamp.value_or(0), before);
  EXPECT_LT(signed_times().timestamp.value_or(0), future);
}

TEST_F(FreshenPublishTest, ExpiresInSignsAnExpiryThatMinisignAccepts) {
  ASSERT_EQ(release_kind("update", "1.0", {"--expires-in", "30"}).exit_code, 0);
  const TrustedComment times = signed_times();
  // An assertion rather than an expectation, because the lines below dereference the timestamp.
  ASSERT_TRUE(times.timestamp) << trusted_comment();
  // The expiry counts from the signature's own time, not from a second look at the clock, so the
  // difference is exactly 30 * 86400 = 2,592,000 seconds.
  EXPECT_EQ(times.expires, *times.timestamp + 30 * 86400);
  const CommandResult checked = minisign_verify();
  EXPECT_EQ(checked.exit_code, 0) << checked.errors;
  EXPECT_NE(checked.output.find("expires:" + std::to_string(*times.timestamp + 30 * 86400)),
            std::string::npos)
      << checked.output;
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, RefusesToSignPastTheLastSecondAndChangesNothing) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
  // In the first case the old signature has the last second there is, so no later one can follow.
  // In the second the new time would be kLast - 86399, which still fits, but one day of 86400
  // seconds on top of it comes to kLast + 1. The text expected in the message is the file or the
  // option that is the cause.
  const struct {
    std::uint64_t signed_at;
    std::vector<std::string> arguments;
    const char* named;
  } cases[] = {
      {kLast, {}, "update.txt.minisig"},
      {kLast - 86400, {"--expires-in", "1"}, "--expires-in"},
  };
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  for (const auto& c : cases) {
    sign_dated(c.signed_at);
    // Taken after sign_dated, which changes the signature file itself; the comparison is about
    // what the refused release does.
    const auto before = snapshot(server.path());
    const CommandResult result = release_kind("update", "2.0", c.arguments);
    EXPECT_EQ(result.exit_code, 2) << c.named;
    EXPECT_NE(one_line(result.errors).find(c.named), std::string::npos) << result.errors;
    EXPECT_EQ(snapshot(server.path()), before) << c.named;
  }
}

TEST_F(FreshenPublishTest, VerifySaysWhatIsWrong) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  // "level X" is as long as "level 7", so the size still fits and only the hash gives the change
  // away.
  write_text(server / "data/level.pak", "level X");
  CommandResult result = verify();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(one_line(result.errors).find("data/level.pak"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("SHA-256"), std::string::npos);

  // data/level.pak is still wrong at this point, so there are two problems now, and the second
  // must be told in the output too.
  std::filesystem::remove(server / "main.exe");
  result = verify();
  EXPECT_NE(result.output.find("\"main.exe\": missing"), std::string::npos) << result.output;

  // The added line is a comment and changes no setting, but the signature covers the manifest's
  // bytes, so one more line of any sort makes it invalid.
  write_text(server / "update.txt", read_text(server / "update.txt") + "; changed\n");
  result = verify();
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(one_line(result.errors).find("signature"), std::string::npos) << result.errors;
}

// update.signed is the pair of each release, renewed with the signature alone too, and verify
// holds it to update.txt and update.txt.minisig, in the folder and on the live server alike.
TEST_F(FreshenPublishTest, ReleaseWritesThePairInOneFileAndVerifyHoldsItToBoth) {
  // Builds the expected file from the two others: a header line with the manifest's length in
  // bytes, the manifest, then the signature. The length tells a reader where the manifest ends.
  // Both files are read at each call, so the result fits whatever release came last.
  const auto signed_pair = [&] {
    const std::string manifest = read_text(server / "update.txt");
    return "freshen signed 1 " + std::to_string(manifest.size()) + "\n" + manifest +
           read_text(server / "update.txt.minisig");
  };
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  EXPECT_EQ(read_text(server / "update.signed"), signed_pair());
  const std::string first_release = read_text(server / "update.signed");
  // The same version and files again with an expiry: the manifest's release is unchanged, but the
  // signature is new, and the combined file has to follow it.
  ASSERT_EQ(release_kind("update", "1.0", {"--expires-in", "30"}).exit_code, 0);
  EXPECT_EQ(read_text(server / "update.signed"), signed_pair());
  const std::string renewed = read_text(server / "update.signed");
  EXPECT_NE(renewed, first_release);
  write_text(release / "main.exe", "program 1.2");
  ASSERT_EQ(release_kind("update", "1.2").exit_code, 0);
  EXPECT_EQ(read_text(server / "update.signed"), signed_pair());

  // Started on the server folder itself, so what each case below writes there or removes is what
  // the server hands out.
  NginxServer nginx(server.path());
  const std::string current = read_text(server / "update.signed");
  // "renewed" stems from update 1.0, so its manifest no longer fits. The fourth case puts the
  // current manifest together with the signature cut from "renewed", which makes a well-formed
  // file that only a comparison with update.txt.minisig can tell from the right one. In the last
  // case the length has a leading zero. A missing file is accepted, as the second case shows.
  const struct {
    const char* name;
    std::optional<std::string> content;  // of update.signed; nothing: none
    int exit_code;
    const char* said;
  } cases[] = {
      {"the pair", current, 0, "update.signed: holds update.txt and update.txt.minisig exactly"},
      {"none", std::nullopt, 0, "update 1.2: 2 files"},
      {"an older release", renewed, 1, "update.signed: its manifest differs from update.txt"},
      {"this manifest, its earlier signature",
       "freshen signed 1 " + std::to_string(read_text(server / "update.txt").size()) + "\n" +
           read_text(server / "update.txt") + renewed.substr(renewed.find("untrusted comment:")),
       1, "update.signed: its signature differs from update.txt.minisig"},
      {"not the framing", "freshen signed 1 01\n" + current.substr(current.find('\n') + 1), 1,
       "update.signed: the manifest's length \"01\" is not a number"},
  };
  for (const auto& c : cases) {
    // Removed first in each round, so that the case without content really has no file, whatever
    // the round before it left.
    std::filesystem::remove(server / "update.signed");
    if (c.content) write_text(server / "update.signed", *c.content);
    // Runs each case twice, once on the folder and once through the web server, and expects the
    // same exit code and the same line from both.
    for (const std::vector<std::string>& where :
         {std::vector<std::string>{"--server", server.path()},
          std::vector<std::string>{"--url", nginx.base_url()}}) {
      std::vector<std::string> arguments = {"verify", "-p", keys / "k.pub"};
      arguments.insert(arguments.end(), where.begin(), where.end());
      const CommandResult result = publish(arguments);
      EXPECT_EQ(result.exit_code, c.exit_code)
          << c.name << " " << where[0] << ": " << result.output << result.errors;
      EXPECT_TRUE(has_line_with(result.output, c.said))
          << c.name << " " << where[0] << ": " << result.output;
    }
  }
}

// verify applies the updater's rule: a manifest every updater refuses (expired, without a
// signature time, older than what an updater's state file accepted) fails the check, and a
// state file that cannot be read is bad input.
TEST_F(FreshenPublishTest, VerifyRefusesWhatUpdatersRefuseAndAppliesAStateFilesFloor) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  // Signed by hand below: the publisher's pair in one file would hold another signature.
  std::filesystem::remove(server / "update.signed");
  // Read once, so that all times in the cases and in the expected messages are derived from the
  // same second however long the test runs.
  const std::uint64_t now = now_seconds();
  const std::string accepted = std::to_string(now - 1000);
  // An updater's state file that has accepted a signature from 1000 seconds ago. The cases lie on
  // both sides of it: now - 2000 is refused as older, now - 100 passes. The second state file has
  // no [trust] section and so sets no floor, and a folder in place of a file makes reading fail.
  write_text(keys / "accepted.state",
             "[installed]\r\n[trust]\r\nnewest_signature=" + accepted + "\r\n");
  write_text(keys / "fresh.state", "[installed]\r\n");
  std::filesystem::create_directories(keys / "folder.state");
  const std::string signed_now = trusted_comment_at(now - 100);
  const struct {
    const char* name;
    std::string trusted_comment;
    std::string state;
    int exit_code;
    std::string said;
  } cases[] = {
      {"expired", trusted_comment_at(now - 100, now - 10), "", 1,
       "update.txt.minisig: expired at " + std::to_string(now - 10) +
           " s since 1970; the clock says "},
      {"no timestamp", "file:update.txt", "", 1,
       "update.txt.minisig: the signature carries no timestamp"},
      {"older than accepted", trusted_comment_at(now - 2000), keys / "accepted.state", 1,
       "update.txt.minisig: signed at " + std::to_string(now - 2000) +
           " s since 1970, before the newest manifest already accepted, signed at " + accepted +
           " s since 1970"},
      {"newer than accepted", signed_now, keys / "accepted.state", 0,
       "no older than the newest manifest " + keys / "accepted.state" + " accepted, signed at " +
           accepted},
      {"nothing accepted yet", signed_now, keys / "fresh.state", 0,
       "holds no accepted manifest yet"},
      {"state missing", signed_now, keys / "absent.state", 2, keys / "absent.state: no such file"},
      {"state is a folder", signed_now, keys / "folder.state", 2,
       keys / "folder.state: Is a directory"},
  };
  for (const auto& c : cases) {
    // Signed anew for each case, replacing the signature of the one before; the manifest is the
    // same throughout, so the trusted comment and the state file make the difference.
    sign_with_minisign(server / "update.txt", false, c.trusted_comment, keys / "k.key");
    std::vector<std::string> arguments = {"verify", "--server", server.path(), "-p",
                                          keys / "k.pub"};
    // Without a state file the option is left out altogether, and verify applies just the rules
    // that need no history, such as expiry and a missing timestamp.
    if (!c.state.empty()) arguments.insert(arguments.end(), {"--state", c.state});
    const CommandResult result = publish(arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.output << result.errors;
    // What went well is told on standard output, and the reason for a failure as one line on
    // standard error, so the expected text is looked for in a different place for each.
    const std::string& told = c.exit_code == 0 ? result.output : one_line(result.errors);
    EXPECT_NE(told.find(c.said), std::string::npos) << c.name << ": " << told;
  }
}

// verify --url checks what users get: the live server, through the updater's download core.
// --quick asks only for sizes, so by design it misses other content of the same size.
TEST_F(FreshenPublishTest, VerifyUrlFindsWhatTheLiveServerServesWrong) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  TempFolder patch;
  write_text(patch / "maps.dat", "maps 3");
  ASSERT_EQ(publish({"release", "--server", server.path(), "--kind", "packet", "--version", "p1",
                     "--from", patch.path(), "-s", keys / "k.key"})
                .exit_code,
            0);
  NginxServer nginx(server.path());
  // The cases come in pairs, in full and with --quick. The pair with "level X" shows the price of
  // the quick check, which passes there because both contents have 7 bytes. The sizes in the
  // messages come from the contents: "program 1.1" has 11 bytes, "program 1.1 and more" has 20 and
  // "program" has 7.
  const struct {
    const char* name;
    const char* file;  // changed on the server for this case; empty: none
    std::string content;
    bool is_quick;
    int exit_code;
    const char* said;  // a line of standard output
  } cases[] = {
      {"all served", "", "", false, 0, "packet p1: 1 file served intact"},
      {"all served, quick", "", "", true, 0,
       "update 1.0: 2 files served with the declared sizes (contents not checked: --quick)"},
      {"missing", "maps.dat", "", false, 1,
       "problem: packet \"maps.dat\": missing on the server: HTTP 404"},
      {"missing, quick", "maps.dat", "", true, 1,
       "problem: packet \"maps.dat\": missing on the server: HTTP 404"},
      {"other content", "data/level.pak", "level X", false, 1,
       "problem: update \"data/level.pak\": SHA-256 differs from the manifest's"},
      {"other content, quick", "data/level.pak", "level X", true, 0,
       "update 1.0: 2 files served with the declared sizes"},
      {"longer", "main.exe", "program 1.1 and more", false, 1,
       "problem: update \"main.exe\": is larger than the 11 bytes the manifest says"},
      {"longer, quick", "main.exe", "program 1.1 and more", true, 1,
       "problem: update \"main.exe\": is 20 bytes, the manifest says 11"},
      {"shorter", "main.exe", "program", false, 1,
       "problem: update \"main.exe\": is 7 bytes, the manifest says 11"},
  };
  for (const auto& c : cases) {
    const std::string changed = server / c.file;
    // An empty text here means that the case changes nothing, so the files the cases name must not
    // be empty themselves; an empty one would be neither changed nor put back.
    const std::string kept = std::string(c.file).empty() ? "" : read_text(changed);
    if (!kept.empty()) {
      // With a file named, empty content stands for removing it, not for writing an empty one.
      if (c.content.empty()) std::filesystem::remove(changed);
      if (!c.content.empty()) write_text(changed, c.content);
    }
    std::vector<std::string> arguments = {"verify", "--url", nginx.base_url(), "-p",
                                          keys / "k.pub"};
    if (c.is_quick) arguments.push_back("--quick");
    const CommandResult result = publish(arguments);
    // Put back before the expectations, so the next case starts from an intact server whether or
    // not this one passes.
    if (!kept.empty()) write_text(changed, kept);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.output << result.errors;
    EXPECT_TRUE(has_line_with(result.output, c.said)) << c.name << ": " << result.output;
    if (c.exit_code != 0) {
      // Drops the nine characters of "problem: ", which only the lines of standard output carry;
      // the summary on standard error repeats the rest.
      EXPECT_NE(one_line(result.errors).find(std::string(c.said).substr(9)), std::string::npos)
          << c.name << ": " << result.errors;
    }
  }
}

// Each of an updater's mirrors may be the one a user gets the release from: each is checked in
// full, a mirror that fails does not stop the check of the others, and one that still serves an
// older release than another is a problem too.
TEST_F(FreshenPublishTest, VerifyUrlChecksEachMirrorAndFindsOneLeftBehind) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  TempFolder stale;
  // Copied between the two releases, so this folder holds a complete and validly signed update
  // 1.0. Its only fault is its age, which shows when its signature time is compared with that of
  // another mirror.
  std::filesystem::copy(server.path(), stale.path(), std::filesystem::copy_options::recursive);
  write_text(release / "main.exe", "program 1.2");
  ASSERT_EQ(release_kind("update", "1.2").exit_code, 0);
  // Two servers share the current folder, to have two mirrors that agree, and the third serves the
  // older copy.
  NginxServer current(server.path()), copy(server.path()), behind(stale.path());
  const std::string nobody = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
  const auto verify_urls = [&](const std::string& urls) {
    return publish({"verify", "--url", urls, "-p", keys / "k.pub"});
  };

  // The addresses are separated by a comma, here with a blank after it and in the second call
  // without one; both forms have to work.
  CommandResult result = verify_urls(current.base_url() + ", " + copy.base_url());
  EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  for (const NginxServer* mirror : {&current, &copy}) {
    // The line break in the expected text ties the manifest's line to the heading of its mirror,
    // so a report under the wrong address would not match.
    EXPECT_NE(result.output.find("mirror " + mirror->base_url() + "\nupdate.txt: signed by key "),
              std::string::npos)
        << result.output;
  }

  // The address that does not answer comes first, so the lines about the other two show that the
  // check went on after a failure.
  result = verify_urls(nobody + "," + current.base_url() + "," + behind.base_url());
  EXPECT_EQ(result.exit_code, 1) << result.output << result.errors;
  EXPECT_TRUE(has_line_with(result.output, "problem: " + nobody + "update.txt: ")) << result.output;
  EXPECT_TRUE(has_line_with(result.output, "update 1.2: 2 files served intact")) << result.output;
  const std::string left_behind = behind.base_url() + ": serves the manifest signed at ";
  EXPECT_TRUE(has_line_with(result.output, "problem: " + left_behind)) << result.output;
  EXPECT_TRUE(has_line_with(result.output, ", older than " + current.base_url() + "'s"))
      << result.output;
  // The summary counts mirrors, not problems: the one that does not answer and the one left
  // behind, two of three. It quotes the first in the order given.
  EXPECT_NE(one_line(result.errors).find("2 of 3 mirrors with problems, the first: " + nobody),
            std::string::npos)
      << result.errors;
}

// The manifest is taken from the live server as an updater takes it: an expired one is refused
// in the updater's words, with its times shown as a publisher reads them.
TEST_F(FreshenPublishTest, VerifyUrlShowsTheExpiryAndRefusesAnExpiredManifest) {
  ASSERT_EQ(release_kind("update", "1.0", {"--expires-in", "30"}).exit_code, 0);
  NginxServer nginx(server.path());
  const std::vector<std::string> arguments = {"verify", "--url", nginx.base_url(), "-p",
                                              keys / "k.pub"};
  const TrustedComment times = signed_times();
  ASSERT_TRUE(times.timestamp && times.expires) << trusted_comment();
  CommandResult result = publish(arguments);
  EXPECT_EQ(result.exit_code, 0) << result.output << result.errors;
  // The key id and the date are put together from the public key file and the C library, so they
  // do not merely repeat what the publisher printed elsewhere.
  EXPECT_TRUE(has_line_with(result.output, "update.txt: signed by key " +
                                               key_id_of(keys / "k.pub") + " at " +
                                               utc_text(*times.timestamp)))
      << result.output;
  EXPECT_TRUE(has_line_with(result.output,
                            "update.txt: expires at " + utc_text(*times.expires) + ", in 30 days"))
      << result.output;

  const std::uint64_t now = now_seconds();
  // One minute more than two days ago, so the age is still two whole days however the seconds fall
  // while the test runs. The signature is dated 40 days back so that the expiry comes after it, as
  // in a real release that ran out.
  const std::uint64_t expired = now - 2 * 86400 - 60;
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(now - 40 * 86400, expired),
                     keys / "k.key");
  result = publish(arguments);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_TRUE(
      has_line_with(result.output, "update.txt: expired at " + utc_text(expired) + ", 2 days ago"))
      << result.output;
  EXPECT_NE(one_line(result.errors)
                .find(nginx.base_url() + "update.txt.minisig: expired at " +
                      std::to_string(expired) + " s since 1970; the clock says "),
            std::string::npos)
      << result.errors;

  // With the manifest still there, the error must name the address of the signature and the answer
  // of the server, not report a bad signature.
  std::filesystem::remove(server / "update.txt.minisig");
  result = publish(arguments);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(one_line(result.errors).find(nginx.base_url() + "update.txt.minisig: HTTP 404"),
            std::string::npos)
      << result.errors;
}

TEST_F(FreshenPublishTest, KeysWorkBothWaysWithMinisign) {
  // A password-protected key of ours signs with minisign; one of minisign's signs with ours.
  ASSERT_EQ(publish({"keygen", "-p", keys / "ours.pub", "-s", keys / "ours.key"}, "our password\n")
                .exit_code,
            0);
  write_text(keys / "file.txt", "signed content");
  CommandOptions with_password;
  with_password.input = "our password\n";
  ASSERT_EQ(run_command({"minisign", "-S", "-s", keys / "ours.key", "-m", keys / "file.txt"},
                        with_password)
                .exit_code,
            0);
  EXPECT_EQ(
      run_command({"minisign", "-V", "-p", keys / "ours.pub", "-m", keys / "file.txt"}).exit_code,
      0);

  CommandOptions new_password;
  // minisign asks for a new password twice, so the input holds it on two lines; signing with an
  // existing key needs it once.
  new_password.input = "their password\ntheir password\n";
  ASSERT_EQ(run_command({"minisign", "-G", "-p", keys / "theirs.pub", "-s", keys / "theirs.key"},
                        new_password)
                .exit_code,
            0);
  const std::vector<std::string> arguments = {
      "release", "--server", server.path(),  "--kind", "update",           "--version",
      "1.0",     "--from",   release.path(), "-s",     keys / "theirs.key"};
  // The same arguments are used for the wrong and the right password, so the password alone
  // decides. The server folder is still empty here, and a manifest in it would mean that something
  // was written before the key could be opened.
  const CommandResult wrong = publish(arguments, "not it\n");
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_NE(wrong.errors.find("wrong password"), std::string::npos);
  EXPECT_FALSE(path_exists(server / "update.txt"));
  ASSERT_EQ(publish(arguments, "their password\n").exit_code, 0);
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "theirs.pub", "-m", server / "update.txt"})
                .exit_code,
            0);
}

// Mistakes the updater would take without a word but that cost a publisher their users: the
// same version with other files, a launch that finds nothing, a stray key, files not meant for
// users, and a release folder tangled with the server folder.
TEST_F(FreshenPublishTest, RefusesMistakesThatCostUsersNamingEachAndChangesNothing) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  ASSERT_EQ(publish({"keygen", "--unencrypted", "-p", keys / "other.pub", "-s", keys / "other.key"})
                .exit_code,
            0);
  // A link to the server folder from outside it, for the case that reaches the folder under
  // another name. Comparing the paths as text would not notice that they are one place.
  std::filesystem::create_directory_symlink(server.path(), keys / "site-link");
  const auto files = [](std::vector<ReleaseFile> release_files) {
    return [release_files](const std::string& r) {
      for (const ReleaseFile& file : release_files) write_in(r, file.name, file.content);
    };
  };
  // The fixture's own files with the same contents, so that a case can add to an unchanged
  // release. By contrast files({}) leaves only main.exe with other content, which changes one file
  // and drops data/level.pak.
  const auto as_published = files({{"main.exe", "program 1.1"}, {"data/level.pak", "level 7"}});
  const std::string same_version =
      ", but update 1.0 is already in the server folder: users who "
      "have 1.0 would never get this change; give a new --version";
  // The arguments replace the defaults of expect_refused where both name an option: "--version"
  // with 1.0 makes a release clash with the one on the server, and "--kind" turns it into a
  // packet. Cases with more than one expected text check that all these problems are told
  // together.
  const struct {
    const char* what;
    std::function<void(const std::string&)> prepare;
    std::vector<std::string> arguments;
    std::vector<std::string> named;
  } cases[] = {
      {"same version, other files",
       files({}),
       {"--version", "1.0"},
       {"\"main.exe\" changed" + same_version, "\"data/level.pak\" is no longer listed"}},
      {"same version, one file more",
       [&](const std::string& r) {
         // Starts from the published contents, so the additional file is the only difference and
         // the message has to call it new, not changed.
         as_published(r);
         write_in(r, "extra.dat", "extra");
       },
       {"--version", "1.0"},
       {"\"extra.dat\" is new" + same_version}},
      {"execute names no file of the release",
       files({}),
       {"--execute", "mian.exe"},
       {"--execute \"mian.exe\" is not a file of this release: users would install it and "
        "nothing would be launched"}},
      {"execute in another letter case", files({}), {"--execute", "MAIN.EXE"}, {"\"MAIN.EXE\""}},
      {"patch's execute in neither list",
       files({}),
       {"--kind", "packet", "--version", "p1", "--execute", "level.pak"},
       {"--execute \"level.pak\" is not a file of this release nor of the update release in the "
        "server folder"}},
      {"another key",
       files({}),
       {"-s", keys / "other.key"},
       {"the manifest in the server folder is signed with key " + key_id_of(keys / "k.pub") +
        ", and " + keys / "other.key" + " is key " + key_id_of(keys / "other.pub") +
        ": updaters that trust only " + key_id_of(keys / "k.pub") + " would refuse"}},
      {"hidden file", files({{".env", "SECRET=1"}}), {}, {"/.env: a hidden file"}},
      {"hidden folder", files({{".git/HEAD", "ref"}}), {}, {"/.git: a hidden folder"}},
      {"hidden folder further down",
       files({{"data/.cache/x.bin", "x"}}),
       {},
       {"/data/.cache: a hidden folder"}},
      {"editor's backup", files({{"main.exe~", "old"}}), {}, {"/main.exe~: an editor's leftover"}},
      {"swap file", files({{"data/level.pak.swp", "s"}}), {}, {"level.pak.swp: an editor's"}},
      {"backup in capitals", files({{"CONFIG.BAK", "b"}}), {}, {"/CONFIG.BAK: an editor's"}},
      {"backup folder", files({{"old~/a.dat", "a"}}), {}, {"/old~: an editor's leftover folder"}},
      {"release folder is the server folder",
       files({}),
       {"--from", server.path()},
       {"--from " + server.path() + " (" + server.path() + ") and --server " + server.path() +
        " (" + server.path() + ") are one folder"}},
      {"release folder inside the server folder",
       files({}),
       {"--from", server / "data"},
       {"the release folder is inside the server folder"}},
      {"release folder inside the server folder, spelt otherwise",
       files({}),
       {"--from", server.path() + "/./data/../data/"},
       {"the release folder is inside the server folder"}},
      {"release folder inside the server folder through a link",
       files({}),
       {"--from", keys / "site-link/data"},
       {"(" + server / "data" + ") and --server", "the release folder is inside the server"}},
  };
  for (const auto& c : cases) expect_refused(c.what, c.prepare, c.arguments, c.named);

  // The other way round: a server folder inside the release would travel with every release.
  const CommandResult holding = release_kind("update", "2.0", {"--server", release / "site"});
  EXPECT_EQ(holding.exit_code, 2);
  EXPECT_TRUE(has_line_with(holding.errors, "the server folder is inside the release folder"))
      << holding.errors;
  EXPECT_FALSE(path_exists(release / "site"));
}

TEST_F(FreshenPublishTest, ReportsEveryProblemAtOnce) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  ASSERT_EQ(publish({"keygen", "--unencrypted", "-p", keys / "other.pub", "-s", keys / "other.key"})
                .exit_code,
            0);
  const auto before = snapshot(server.path());
  // One release with seven independent mistakes, in its files, its options, its key and its
  // version, so that a publisher can put them all right after a single run.
  write_text(release / "main.exe", "program 1.1, rebuilt");
  write_text(release / ".env", "SECRET=1");
  write_text(release / "main.exe~", "program 1.0");
  write_text(release / "a=b", "x");
  const CommandResult result =
      release_kind("update", "1.0",
                   {"--execute", "mian.exe", "--order", "absent.dll", "-s", keys / "other.key"});
  EXPECT_EQ(result.exit_code, 2);
  // The lines are compared in this order: first those about the release's files, sorted by path,
  // then the options, the key and the comparison with the server, and last the count. Joining a
  // TempFolder with a text gives the path followed by that text, so the first three entries begin
  // with the full path of the file.
  const std::vector<std::string> expected = {
      release / ".env: a hidden file",
      release / "a=b: \"a=b\": a listed name must not hold \"=\"",
      release / "main.exe~: an editor's leftover file",
      "--order names \"absent.dll\"",
      "--execute \"mian.exe\" is not a file of this release",
      "is key " + key_id_of(keys / "other.pub"),
      "\"main.exe\" changed, but update 1.0 is already in the server folder",
      "freshen-publish: 7 problems, each on a line above; nothing was written",
  };
  const std::vector<std::string> lines = lines_in(result.errors);
  // Must hold before the loop, which uses one index for both lists. It also makes sure there are
  // no lines beyond the seven problems and the summary.
  ASSERT_EQ(lines.size(), expected.size()) << result.errors;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // rfind with position 0 can match only at the start of the line, so this tests for a prefix.
    EXPECT_EQ(lines[i].rfind("freshen-publish: ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
  }
  EXPECT_EQ(snapshot(server.path()), before);
}

// Publishing the very same files again (to renew the expiry, say) changes nothing users see;
// a data patch may launch what the main program's release holds.
TEST_F(FreshenPublishTest, AcceptsTheSameReleaseAgainAndAPatchLaunchingTheProgram) {
  ASSERT_EQ(release_kind("update", "1.0", {"--execute", "main.exe"}).exit_code, 0);
  // No option to replace the version is needed, since the files are the same as those of update
  // 1.0 on the server; only different files under an old version are refused.
  const CommandResult again = release_kind("update", "1.0", {"--expires-in", "30"});
  ASSERT_EQ(again.exit_code, 0) << again.errors;
  // Nothing at all on standard error: a renewal is an ordinary release and must not come with a
  // warning.
  EXPECT_EQ(again.errors, "");
  EXPECT_NE(again.output.find("update 1.0 against update 1.0 in the server folder: 0 new, 0 "
                              "changed, 0 no longer listed, 2 files unchanged"),
            std::string::npos)
      << again.output;
  EXPECT_TRUE(signed_times().expires.has_value()) << trusted_comment();

  TempFolder patch;
  write_in(patch.path(), "maps.dat", "maps");
  // main.exe is not in the patch, only in the update release on the server, and that is enough for
  // it to be launched. A name found in neither list is refused, as the test of mistakes shows.
  const CommandResult patched =
      publish({"release", "--server", server.path(), "--kind", "packet", "--version", "p1",
               "--from", patch.path(), "--execute", "main.exe", "-s", keys / "k.key"});
  EXPECT_EQ(patched.exit_code, 0) << patched.errors;
  EXPECT_EQ(ReadIniString(server / "update.txt", "packet", "execute_file"), "main.exe");
  EXPECT_EQ(verify().exit_code, 0);
}

TEST_F(FreshenPublishTest, OverridesPublishWhatIsRefusedOnPurposeAndSaySo) {
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);

  // Without the override this change under version 1.0 is refused. The new content has 18 bytes,
  // the number expected in the hash entry below.
  write_text(release / "main.exe", "program 1.0, fixed");
  const CommandResult replaced = release_kind("update", "1.0", {"--replace-version"});
  ASSERT_EQ(replaced.exit_code, 0) << replaced.errors;
  // Compared as a whole, so the warning has to be the only thing on standard error and its wording
  // is fixed by this test.
  EXPECT_EQ(one_line(replaced.errors),
            "freshen-publish: warning: replacing update 1.0 in the server folder with other "
            "files: users who already have 1.0 will not get them, since the updater goes by the "
            "version alone\n");
  EXPECT_EQ(ReadIniString(server / "update.txt", "update.hashes", "main.exe"),
            "18 " + sha256_hex("program 1.0, fixed"));

  ASSERT_EQ(publish({"keygen", "--unencrypted", "-p", keys / "new.pub", "-s", keys / "new.key"})
                .exit_code,
            0);
  // Two options are needed: the first chooses the key, replacing the fixture's, and the second
  // says that the change of key is meant.
  const CommandResult rekeyed =
      release_kind("update", "1.1", {"-s", keys / "new.key", "--new-key"});
  ASSERT_EQ(rekeyed.exit_code, 0) << rekeyed.errors;
  EXPECT_EQ(one_line(rekeyed.errors),
            "freshen-publish: warning: signing with key " + key_id_of(keys / "new.pub") +
                " in place of key " + key_id_of(keys / "k.pub") +
                ", which signed the manifest in the server folder: updaters that trust only " +
                key_id_of(keys / "k.pub") + " will refuse this release\n");
  EXPECT_EQ(run_command({"minisign", "-V", "-p", keys / "new.pub", "-m", server / "update.txt"})
                .exit_code,
            0);
  // From then on the new key is the one the server folder's manifest carries.
  EXPECT_EQ(release_kind("update", "1.2", {"-s", keys / "new.key"}).exit_code, 0);
  // The roles are now swapped: the fixture's key, which signed the first releases, is the foreign
  // one and is refused without the override. As nothing is published here, version 1.3 is still
  // free for the release below.
  EXPECT_EQ(release_kind("update", "1.3").exit_code, 2);

  write_in(release.path(), ".env", "SETTING=1");
  write_in(release.path(), ".git/HEAD", "ref");
  write_in(release.path(), "main.exe~", "old");
  const CommandResult hidden =
      release_kind("update", "1.3", {"-s", keys / "new.key", "--include-hidden"});
  ASSERT_EQ(hidden.exit_code, 0) << hidden.errors;
  // The list is sorted byte by byte, so names with a leading dot come first and main.exe comes
  // before main.exe~.
  EXPECT_EQ(ReadIniString(server / "update.txt", "update", "files"),
            ".env|.git/HEAD|data/level.pak|main.exe|main.exe~");
  EXPECT_EQ(read_text(server / ".git/HEAD"), "ref");
}

TEST_F(FreshenPublishTest, ListsWhatIsNewChangedAndNoLongerListed) {
  const CommandResult first = release_kind("update", "1.0");
  ASSERT_EQ(first.exit_code, 0) << first.errors;
  // The whole output is compared, line by line, so a line added to the release command has to be
  // added here as well. The files are too short to gain from compression, hence the note that
  // there are no compressed copies.
  EXPECT_EQ(lines_in(first.output),
            (std::vector<std::string>{
                "update 1.0: no update release in the server folder yet, so every file is new",
                "  new: data/level.pak", "  new: main.exe",
                "Compressed copies: none, no file is smaller compressed",
                "Published update 1.0: 2 files, signed with key " + key_id_of(keys / "k.pub")}));

  write_text(release / "main.exe", "program 1.2");
  write_text(release / "core.dll", "core");
  write_text(release / "readme.txt", "read me");
  ASSERT_EQ(release_kind("update", "1.1").exit_code, 0);
  // Against update 1.1, which has four files, this makes help.txt new and main.exe changed, leaves
  // two files no longer listed and core.dll unchanged. The new release has three files, and the 11
  // bytes in the line about deltas are the size of the changed main.exe.
  std::filesystem::remove(release / "readme.txt");
  std::filesystem::remove(release / "data/level.pak");
  write_text(release / "main.exe", "program 1.3");
  write_text(release / "help.txt", "help");
  const CommandResult next = release_kind("update", "1.2", {"--order", "main.exe"});
  ASSERT_EQ(next.exit_code, 0) << next.errors;
  EXPECT_EQ(lines_in(next.output),
            (std::vector<std::string>{
                "update 1.2 against update 1.1 in the server folder: 1 new, "
                "1 changed, 2 no longer listed, 1 file unchanged",
                "  new: help.txt", "  changed: main.exe", "  no longer listed: data/level.pak",
                "  no longer listed: readme.txt",
                "Compressed copies: none, no file is smaller compressed",
                "Deltas from update 1.1: none worth keeping for the 1 changed file (11 bytes)",
                "Published update 1.2: 3 files, signed with key " + key_id_of(keys / "k.pub")}));
}

TEST_F(FreshenPublishTest, DryRunPrintsTheChangesAndWritesNothing) {
  // A folder that does not exist, given in place of the fixture's. A dry run has to treat it as a
  // server without releases and must not create it.
  const std::string new_site = server / "site";
  const CommandResult empty = release_kind("update", "1.0", {"--server", new_site, "--dry-run"});
  ASSERT_EQ(empty.exit_code, 0) << empty.errors;
  EXPECT_TRUE(has_line_with(empty.output, "update 1.0: no update release in the server folder"))
      << empty.output;
  EXPECT_TRUE(has_line_with(empty.output,
                            "Dry run: update 1.0 would be published: 2 files, "
                            "signed with key " +
                                key_id_of(keys / "k.pub") + "; nothing was written"))
      << empty.output;
  EXPECT_FALSE(path_exists(new_site));

  // From here on there is a real release to compare with, so the dry run can list changes, and the
  // snapshot can show that it left the published files alone.
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const auto before = snapshot(server.path());
  write_text(release / "main.exe", "program 1.2");
  const CommandResult changed = release_kind("update", "1.1", {"--dry-run"});
  ASSERT_EQ(changed.exit_code, 0) << changed.errors;
  EXPECT_TRUE(has_line_with(changed.output, "1 changed")) << changed.output;
  EXPECT_TRUE(has_line_with(changed.output, "  changed: main.exe")) << changed.output;
  EXPECT_EQ(snapshot(server.path()), before);
  // A dry run applies the same rules as a real one, so a publisher learns of a refusal beforehand,
  // with the same exit code.
  const CommandResult refused = release_kind("update", "1.0", {"--dry-run"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_TRUE(has_line_with(refused.errors, "\"main.exe\" changed, but update 1.0"))
      << refused.errors;
  EXPECT_EQ(snapshot(server.path()), before);
}

// minisign encrypts a key's id with the key, so a dry run asks for the password only when
// there is a signer to compare the id with. The key here says it is encrypted with scrypt
// limits so small that a wrong password is found at once.
TEST_F(FreshenPublishTest, DryRunAsksForThePasswordOnlyToCompareKeys) {
  const std::string secret = read_text(keys / "k.key");
  std::string bytes = decode_base64(lines_after_comment(secret)).value_or("");
  // Makes sure the key was decoded before its bytes are changed; with an empty text the
  // replacement below would throw instead of failing the test with a clear message.
  ASSERT_EQ(bytes.size(), 158u);
  // Changes only the two bytes that say how the key is protected. The rest still comes from a key
  // without a password, so no password fits it, and the test can expect any input to be rejected.
  bytes.replace(2, 2, "Sc");
  write_text(keys / "locked.key", "untrusted comment: encrypted\n" + encode_base64(bytes) + "\n");
  const std::vector<std::string> locked = {"-s", keys / "locked.key", "--dry-run"};

  // The server is empty, so there is no signer to compare with and the run succeeds without input.
  // Its last line does not name a key, unlike a dry run with an open key, because the id could not
  // be read.
  const CommandResult first = release_kind("update", "1.0", locked);
  EXPECT_EQ(first.exit_code, 0) << first.errors;
  EXPECT_TRUE(has_line_with(first.output,
                            "Dry run: update 1.0 would be published: 2 files; "
                            "nothing was written"))
      << first.output;

  // Published with the open key, which puts a signer on the server. The same locked key now has to
  // be opened for the comparison, and the wrong password on standard input makes the dry run fail.
  ASSERT_EQ(release_kind("update", "1.0").exit_code, 0);
  const auto before = snapshot(server.path());
  const CommandResult asked =
      publish({"release", "--server", server.path(), "--kind", "update", "--version", "1.1",
               "--from", release.path(), "-s", keys / "locked.key", "--dry-run"},
              "not the password\n");
  EXPECT_EQ(asked.exit_code, 2);
  EXPECT_TRUE(has_line_with(asked.errors, "wrong password for that secret key")) << asked.errors;
  EXPECT_EQ(snapshot(server.path()), before);
}

TEST_F(FreshenPublishTest, EveryCommandHasHelpAndBadCallsExitWithTwo) {
  for (const char* command : {"keygen", "release", "verify", "upload"}) {
    const CommandResult help = publish({command, "--help"});
    EXPECT_EQ(help.exit_code, 0) << command;
    EXPECT_NE(help.output.find("Usage: freshen-publish"), std::string::npos) << command;
  }
  EXPECT_EQ(publish({"release"}).exit_code, 2);
  // Three calls of verify that contradict themselves: a folder and an address at once, the quick
  // check on a folder although it belongs to the live server, and an address that is not a web
  // address. Each is turned down as a bad call with 2, not reported as a problem with 1.
  for (const std::vector<std::string>& verify : std::vector<std::vector<std::string>>{
           {"--server", server.path(), "--url", "http://127.0.0.1:1/"},
           {"--server", server.path(), "--quick"},
           {"--url", "ftp://127.0.0.1/"},
       }) {
    std::vector<std::string> arguments = {"verify", "-p", keys / "k.pub"};
    arguments.insert(arguments.end(), verify.begin(), verify.end());
    EXPECT_EQ(publish(arguments).exit_code, 2) << verify.back();
  }
  // An unknown command and no command at all are bad calls too, so a script with a typing error
  // does not go on as if it had published.
  EXPECT_EQ(publish({"frobnicate"}).exit_code, 2);
  EXPECT_EQ(publish({}).exit_code, 2);
  const CommandResult usage = publish({"--help"});
  // The line break and the two blanks in front make this match an entry in the list of commands,
  // not the word somewhere in a sentence.
  EXPECT_NE(usage.output.find("\n  upload "), std::string::npos) << usage.output;
}

}  // namespace
