/*
 * Runs a complete update check, from manifest download through the trust decision to the installed
 * files, against a local HTTP server and a temporary program folder. A typical test publishes and
 * signs a manifest, writes the installed versions to update.ini, calls check() and then reads the
 * recorded display events, the program folder and the trust mark in freshen.state. That mark and
 * the installed versions last from one check to the next within a test, so the order of the checks
 * matters. Trusted keys and the manifest deadline are globals, which a test sets before it calls
 * check().
 */
#include "DownTxtThread.h"

#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "DownFileThread.h"
#include "IBInstatusCallBack.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_trust.h"
#include "messages.h"
#include "recording_display.h"
#include "scoped_shared_state.h"
#include "test_support.h"
#include "text_lines.h"
#include "update_settings.h"
#include "update_state.h"

namespace {

using namespace std::chrono_literals;
using Files = std::map<std::string, std::string>;
using Texts = std::vector<std::string>;

// Caption and message joined as the display records them. Comparing it as a one-element list also
// proves that no second notice appeared.
const std::string kFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

// Runs the check worker in this thread against a real server and a temporary program folder;
// an install it starts runs on its own thread, which the test waits for.
class CheckWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseStatusDisplay(display);
    ProgramDirectory = program.directory();
    InstallLaunchDelay = 0ms;
    // This second key pair is trusted only where a test adds it to UpdatePublicKey. -W creates the
    // secret key without a password, so signing with it needs no prompt.
    run_command({"minisign", "-G", "-W", "-f", "-p", keys / "other.pub", "-s", keys / "other.key"});
  }

  // Clears the update state and the recorded events but leaves the program folder alone, so
  // display expectations cover this run only while files and trust mark carry over. Execute() runs
  // on the calling thread, but an install it starts does not, so results may be read only once
  // RunningWorkers is back to 0. If that wait times out, ASSERT_TRUE returns before the deletes,
  // and objects a live worker may still use are not freed under it.
  void check(const std::string& base_url) {
    ResetUpdateStateForTesting();
    display->clear();
    UpdateBaseUrl = base_url;
    TDownTxt().Execute();
    ASSERT_TRUE(wait_until([] { return RunningWorkers.load() == 0; })) << "the install did not end";
    // The program never frees them; the tests run many checks in one process.
    delete DownFile;
    delete StatusCallback;
    // Cleared so that the next check() cannot delete the same objects again; deleting null does
    // nothing.
    DownFile = nullptr;
    StatusCallback = nullptr;
  }

  // What the program folder holds apart from the updater's own files.
  Files installed() {
    // The log and the state file can change during a check that installs nothing. update.ini stays
    // in the result, so a wrongly recorded version shows up as a difference.
    Files files = snapshot(program.path());
    files.erase("freshen.log");
    files.erase("freshen.state");
    return files;
  }

  std::string other_public_key() {
    // A minisign .pub file holds a comment line and then the key. The key is 42 bytes (2 of
    // algorithm, 8 of key ID, 32 of key), which base64 turns into exactly 56 characters.
    return read_text(keys / "other.pub").substr(read_text(keys / "other.pub").find('\n') + 1, 56);
  }

  // Declared first and therefore destroyed last, after the folders and the fixture's own reference
  // to the display.
  ScopedSharedState shared_state;
  TempFolder program;
  TempFolder server;
  TempFolder keys;
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();
};

// Each case starts from a properly published manifest and spoils it in one way. The result must be
// a single failure notice, with UpdateDone still false and the program folder unchanged.
TEST_F(CheckWorkerTest, NothingIsDecidedOnAManifestThatDoesNotVerify) {
  const std::uint64_t now = seconds_now();
  const struct {
    const char* name;
    // Called after publish_section() with the server and key folders, so it can undo or replace a
    // good publication.
    std::function<void(const std::string& server, const std::string& keys)> sign;
  } cases[] = {
      {"unsigned",
       [](const std::string& s, const std::string&) { delete_file(s + "/update.txt.minisig"); }},
      {"signed by another key",
       [](const std::string& s, const std::string& k) {
         sign_with_minisign(s + "/update.txt", false, "", k + "/other.key");
       }},
      {"tampered",
       [](const std::string& s, const std::string&) {
         // The addition is only an ini comment, which leaves every value as it was; nothing but
         // the signature can reveal the change.
         write_text(s + "/update.txt", read_text(s + "/update.txt") + "; appended\n");
       }},
      {"error page",
       [](const std::string& s, const std::string&) {
         write_text(s + "/update.txt", "<html>Not found</html>");
       }},
      {"no timestamp",
       [](const std::string& s, const std::string&) {
         // The key is the trusted one here, but the signed comment names only the file, so the
         // signature's age cannot be judged.
         sign_with_minisign(s + "/update.txt", false, "file:update.txt");
       }},
      {"expired",
       [now](const std::string& s, const std::string&) {
         // Signed 100 seconds ago and expired 10 seconds ago: the signature itself is good, and
         // only its end time rules it out.
         sign_with_minisign(s + "/update.txt", false, trusted_comment_at(now - 100, now - 10));
       }},
  };
  NginxServer nginx(server.path());
  for (const auto& c : cases) {
    // The manifest repeats the installed versions: unverified, it must not pass for current.
    publish_section(server.path(), "update", "1.0", {{"main.exe", "main 1.0"}});
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
    c.sign(server.path(), keys.path());
    const Files before = installed();
    // Starts each case with no log, so the prefix test below looks at this case's first entry.
    delete_file(program / "freshen.log");

    check(nginx.base_url());
    EXPECT_EQ(display->events_of("text "), Texts{}) << c.name << ": no outcome before the notice";
    EXPECT_EQ(display->events_of("notice "), Texts{kFailed}) << c.name;
    EXPECT_FALSE(UpdateDone.load()) << c.name;
    EXPECT_EQ(installed(), before) << c.name << ": no copy of the rejected manifest stays";
    EXPECT_EQ(without_log_times(read_text(program / "freshen.log"))
                  .rfind("freshen: update.txt.minisig: ", 0),
              0u)
        << c.name;
  }
}

TEST_F(CheckWorkerTest, ReplayedOlderReleaseIsRefusedForBothKinds) {
  NginxServer nginx(server.path());
  const std::uint64_t now = seconds_now();
  publish_section(server.path(), "update", "3.0", {{"main.exe", "main 3.0"}});
  publish_section(server.path(), "packet", "p3", {{"data.pak", "data 3"}});
  // Signed after both sections are in place, because one signature covers the whole file. The time
  // is 10 seconds back so that the mark can be told apart from the time of the check.
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(now - 10));
  write_text(program / "update.ini", "[update]\r\nversion=3.0\r\n[packet]\r\nversion=p3\r\n");
  check(nginx.base_url());
  ASSERT_EQ(display->events_of("text "), Texts{SUpToDate});
  EXPECT_EQ(ReadTrustMark(program / "freshen.state").value(), now - 10)
      << "the mark rises without an install";

  // Last year's genuine signatures, one kind at a time.
  for (const char* kind : {"update", "packet"}) {
    TempFolder old_server;
    NginxServer old_nginx(old_server.path());
    // Only the kind under test goes back. For "update" the manifest offers 1.0 and p3 against the
    // installed 3.0 and p3, so a refusal cannot be owed to the other section.
    publish_section(old_server.path(), "update", std::string(kind) == "update" ? "1.0" : "3.0",
                    {{"main.exe", "main"}});
    publish_section(old_server.path(), "packet", std::string(kind) == "packet" ? "p1" : "p3",
                    {{"data.pak", "data"}});
    sign_with_minisign(old_server / "update.txt", false, trusted_comment_at(now - 365 * 86400));
    check(old_nginx.base_url());
    EXPECT_EQ(display->events_of("text "), Texts{}) << kind;
    EXPECT_EQ(display->events_of("notice "), Texts{kFailed}) << kind;
    EXPECT_NE(
        read_text(program / "freshen.log").find("before the newest manifest already accepted"),
        std::string::npos)
        << kind;
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "3.0") << kind;
    EXPECT_EQ(ReadIniString(program / "update.ini", "packet", "version"), "p3") << kind;
  }

  // The same signature time again is accepted: one publisher run signs one manifest.
  check(nginx.base_url());
  EXPECT_EQ(display->events_of("text "), Texts{SUpToDate});
}

TEST_F(CheckWorkerTest, SignatureFromTheFarFutureRaisesTheMarkOnlyToTheClockPlusOneDay) {
  NginxServer nginx(server.path());
  const std::uint64_t now = seconds_now();
  publish_section(server.path(), "update", "1.0", {{"main.exe", "main 1.0"}});
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(now + 365 * 86400));
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  check(nginx.base_url());
  EXPECT_EQ(display->events_of("text "), Texts{SUpToDate});
  const std::optional<std::uint64_t> mark = ReadTrustMark(program / "freshen.state").value();
  ASSERT_TRUE(mark.has_value());
  // The mark is the clock at the check plus 86400 seconds. That clock reading lies between now and
  // the later seconds_now(), which gives the two bounds; the signature's own time, a year ahead,
  // would break the upper one.
  EXPECT_GE(*mark, now + 86400);
  EXPECT_LE(*mark, seconds_now() + 86400);

  // A release signed today, after the bad clock's one, is still accepted.
  publish_section(server.path(), "update", "1.1", {{"main.exe", "main 1.1"}});
  check(nginx.base_url());
  EXPECT_EQ(display->events_of("notice "), Texts{kFailed}) << "today is before the clamped mark";
  // The mark stands about one day ahead, so a signature two days ahead passes it, and 1.1 is
  // installed.
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(seconds_now() + 2 * 86400));
  check(nginx.base_url());
  EXPECT_EQ(display->events_of("notice "), Texts{});
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "1.1");
}

TEST_F(CheckWorkerTest, EitherTrustedKeyIsAcceptedAndAnyOtherRefused) {
  NginxServer nginx(server.path());
  // Copied first, because the loop overwrites the global.
  const std::string test_key = UpdatePublicKey;
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  publish_section(server.path(), "update", "1.0", {{"main.exe", "main 1.0"}});
  const struct {
    // A comma-separated list. The accepted cases put the signing key in first and in second place,
    // so its position must not matter.
    std::string trusted;
    bool signed_by_other;
    bool accepted;
  } cases[] = {
      {other_public_key() + "," + test_key, false, true},
      {other_public_key() + "," + test_key, true, true},
      {test_key + "," + other_public_key(), true, true},
      {test_key, true, false},
      {other_public_key(), false, false},
  };
  for (const auto& c : cases) {
    if (c.signed_by_other) {
      sign_with_minisign(server / "update.txt", false, "", keys / "other.key");
    } else {
      sign_with_minisign(server / "update.txt");
    }
    UpdatePublicKey = c.trusted;
    check(nginx.base_url());
    EXPECT_EQ(display->events_of("text "), c.accepted ? Texts{SUpToDate} : Texts{}) << c.trusted;
  }
}

TEST_F(CheckWorkerTest, PairCaughtBetweenTwoCopiesIsFetchedOnceMore) {
  // A cache still holds last release's manifest while the signature is already the new one.
  publish_section(server.path(), "update", "1.0", {{"main.exe", "main 1.0"}});
  // Must come before the second publish, which replaces update.txt with the 2.0 manifest.
  std::filesystem::copy_file(server / "update.txt", server / "old-update.txt");
  publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  const std::string log = keys / "requests.log";
  FaultServer cache(
      {"--root", server.path(), "--rule", "update.txt=stale-once:old-update.txt", "--log", log});
  write_text(program / "update.ini", "[update]\r\nversion=1.0\r\n");
  check(cache.url(""));
  EXPECT_EQ(display->events_of("notice "), Texts{});
  EXPECT_EQ(read_text(program / "main.exe"), "main 2.0");
  // Manifest and signature are both requested again, not just the stale one, and main.exe is asked
  // for only after the second pair.
  EXPECT_EQ(read_text(log),
            "/update.signed\n/update.txt\n/update.txt.minisig\n/update.txt\n/update.txt.minisig\n"
            "/main.exe\n");
}

TEST_F(CheckWorkerTest, ManifestThatNeverFinishesEndsAtItsDeadline) {
  FaultServer slow;
  // The data keeps trickling in, so the total time allowed is what has to end the transfer. The 10
  // seconds below leave slack over these 2.
  ManifestDeadline = 2s;
  const auto start = std::chrono::steady_clock::now();
  check(slow.url("drip/100000/100/"));  // 100 bytes a second never counts as a stall
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Running out of time is reported as a connection failure, unlike the kFailed notice for a
  // manifest that is rejected.
  EXPECT_EQ(display->events_of("notice "),
            Texts{std::string(SNoticeCaption) + ": " + SConnectFailed});
  EXPECT_FALSE(path_exists(program / "update.tmp"));
}

}  // namespace
