// The real freshen executable fetching update.signed, the manifest and its signature in one file,
// before the pair of update.txt and update.txt.minisig; nginx's access log (or the fault
// server's) tells which of them it asked for.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "manifest_trust.h"
#include "messages.h"
#include "remembered_check.h"
#include "signed_manifest.h"
#include "test_support.h"
#include "text_lines.h"
#include "url_download.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

const std::string kConnectFailed = std::string(SNoticeCaption) + ": " + SConnectFailed;
const std::string kUpdateFailed = std::string(SNoticeCaption) + ": " + SUpdateFailed;

// A program folder holding release 1.0 and the updater, and a server folder.
class FreshenSignedManifestTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    write_text(program / "main.exe", "main 1.0");
    write_text(program / "update.ini", "[update]\nversion=1.0\n");
  }

  // Empties all three folders and installs release 1.0 again, for the next case of a table.
  void start_over() {
    for (const TempFolder* folder : {&program, &server, &logs}) {
      for (const std::string& name : folder_entries(folder->path())) {
        std::filesystem::remove_all(*folder / name);
      }
    }
    SetUp();
  }

  // Offers a release made by the publisher: update.signed beside the pair.
  void publish_release(const std::string& version) {
    TempFolder release;
    write_text(release / "main.exe", "main " + version);
    CommandOptions options;
    options.timeout = 120s;
    const CommandResult published = run_command(
        {FRESHEN_PUBLISH_BINARY, "release", "--server", server.path(), "--kind", "update",
         "--version", version, "--from", release.path(), "-s", TEST_SECRET_KEY},
        options);
    ASSERT_EQ(published.exit_code, 0) << published.output << published.errors;
  }

  // Offers release 2.0 as a hand-signed pair, without update.signed.
  void publish_pair() {
    publish_section(server.path(), "update", "2.0", {{"main.exe", "main 2.0"}});
  }

  // Serves the server folder with nginx, logging each request, and runs the updater as a user
  // would, without a display.
  CommandResult run_freshen() {
    const NginxServer nginx(server.path(), TEST_UPDATE_PORT,
                            "access_log " + (logs / "access.log") + ";");
    return run_headless({program / "freshen"}, program.path());
  }

  // "PATH STATUS" of every request nginx served, in order.
  Lines requests() const { return served_requests(logs / "access.log"); }

  void expect_release(const std::string& version) const {
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), version);
    EXPECT_EQ(read_text(program / "main.exe"), "main " + version);
  }

  // The copy of update.signed, and any file written on the way to update.tmp, are gone.
  void expect_no_copy_left() const {
    for (const std::string& name : folder_entries(program.path())) {
      EXPECT_NE(name, "freshen.signed.tmp") << "the copy of update.signed is left";
      EXPECT_EQ(name.find(".new-"), std::string::npos) << name << " is left";
    }
  }

  TempFolder program, server, logs;
};

// A folder the publisher made: its one file is all the updater asks for before the release.
TEST_F(FreshenSignedManifestTest, PublishedFolderIsCheckedFromItsSignedFileAlone) {
  publish_release("2.0");
  ASSERT_TRUE(std::filesystem::exists(server / "update.signed"));

  const CommandResult result = run_freshen();
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  expect_release("2.0");
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  const Lines served = requests();
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front(), "update.signed 200");
  for (const std::string& request : served) {
    EXPECT_FALSE(request.starts_with("update.txt ") || request.starts_with("update.txt.minisig "))
        << testing::PrintToString(served);
  }
  expect_no_copy_left();
}

// A folder signed by hand, or by an older publisher, has no update.signed: the pair decides,
// and its absence is no reason to complain.
TEST_F(FreshenSignedManifestTest, FolderWithoutSignedFileIsCheckedFromThePair) {
  publish_pair();
  const CommandResult result = run_freshen();
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  expect_release("2.0");
  EXPECT_EQ(reasons_in(result.errors), Lines{}) << result.errors;
  const Lines served = requests();
  ASSERT_GE(served.size(), 3u);
  EXPECT_EQ(Lines(served.begin(), served.begin() + 3),
            (Lines{"update.signed 404", "update.txt 200", "update.txt.minisig 200"}));
  expect_no_copy_left();
}

// An update.signed that is there but wrong gets one reason line; then the pair decides, and
// installs the release it vouches for.
TEST_F(FreshenSignedManifestTest, BrokenSignedFileGivesWayToThePair) {
  struct Case {
    const char* what;
    // Writes update.signed into the server folder, which already holds a good pair.
    std::function<void(FreshenSignedManifestTest&)> write_signed_file;
    const char* words;
  };
  const Case cases[] = {
      {"not the framing",
       [](FreshenSignedManifestTest& t) {
         write_text(t.server / "update.signed", read_text(t.server / "update.txt") +
                                                    read_text(t.server / "update.txt.minisig"));
       },
       "does not start with"},
      {"a length that lies",
       [](FreshenSignedManifestTest& t) {
         const std::string manifest = read_text(t.server / "update.txt");
         write_text(t.server / "update.signed",
                    "freshen signed 1 " + std::to_string(manifest.size() - 1) + "\n" + manifest +
                        read_text(t.server / "update.txt.minisig"));
       },
       "signature"},
      {"the signature of another manifest",
       [](FreshenSignedManifestTest& t) {
         TempFolder other;
         write_text(other / "update.txt", read_text(t.server / "update.txt") + "; another\n");
         sign_with_minisign(other / "update.txt");
         write_text(t.server / "update.signed",
                    FormatSignedManifest(read_text(t.server / "update.txt"),
                                         read_text(other / "update.txt.minisig")));
       },
       "signature"},
      {"an older release than the mark allows",
       [](FreshenSignedManifestTest& t) {
         const std::uint64_t now = seconds_now();
         ASSERT_TRUE(RaiseTrustMark(t.program / "freshen.state", now - 3600, now).ok());
         TempFolder old;
         publish_section(old.path(), "update", "1.5", {{"main.exe", "main 1.5"}});
         sign_with_minisign(old / "update.txt", false, trusted_comment_at(now - 86400));
         write_text(t.server / "update.signed",
                    FormatSignedManifest(read_text(old / "update.txt"),
                                         read_text(old / "update.txt.minisig")));
       },
       "before the newest manifest already accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish_pair();
    c.write_signed_file(*this);
    const CommandResult result = run_freshen();
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    expect_release("2.0");
    const Lines reasons = reasons_in(result.errors);
    ASSERT_EQ(reasons.size(), 1u) << result.errors;
    EXPECT_TRUE(reasons[0].starts_with("freshen: update.signed: ")) << reasons[0];
    EXPECT_NE(reasons[0].find(c.words), std::string::npos) << reasons[0];
    EXPECT_TRUE(reasons[0].ends_with("update.txt and update.txt.minisig decide instead"))
        << reasons[0];
    const Lines served = requests();
    ASSERT_GE(served.size(), 3u);
    EXPECT_EQ(Lines(served.begin(), served.begin() + 3),
              (Lines{"update.signed 200", "update.txt 200", "update.txt.minisig 200"}));
    expect_no_copy_left();
    start_over();
  }
}

// When the pair fails too, the pair's failure ends the run as ever, after both reasons.
TEST_F(FreshenSignedManifestTest, PairStillDecidesWhenTheSignedFileIsBroken) {
  publish_pair();
  write_text(server / "update.signed", "freshen signed 1 5\nshort");
  write_text(server / "update.txt", read_text(server / "update.txt") + "; changed\n");
  const CommandResult result = run_freshen();
  EXPECT_EQ(lines_in(result.errors).back(), kUpdateFailed) << result.errors;
  expect_release("1.0");
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 2u) << result.errors;
  EXPECT_TRUE(reasons[0].starts_with("freshen: update.signed: ")) << reasons[0];
  EXPECT_TRUE(reasons[1].starts_with("freshen: update.txt.minisig: ")) << reasons[1];
  EXPECT_FALSE(std::filesystem::exists(program / "update.tmp"));
  expect_no_copy_left();
}

// An update.signed that cannot be fetched at all ends the run as a manifest that cannot be
// fetched does: the server is failing, and the pair would be asked of it in vain.
TEST_F(FreshenSignedManifestTest, SignedFileThatCannotBeFetchedEndsTheRun) {
  publish_pair();
  write_text(server / "update.signed", std::string(4096, 's'));
  write_text(program / "update.tmp", "left from an earlier run");
  CommandResult result;
  {
    const FaultServer fault({"--port", std::to_string(TEST_UPDATE_PORT), "--root", server.path(),
                             "--rule", "update.signed=reset", "--log", logs / "fault.log"});
    result = run_headless({program / "freshen"}, program.path());
  }
  EXPECT_EQ(lines_in(result.errors).back(), kConnectFailed) << result.errors;
  expect_release("1.0");
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 1u) << result.errors;
  EXPECT_NE(reasons[0].find("/update.signed: "), std::string::npos) << reasons[0];
  const Lines asked = lines_in(read_text(logs / "fault.log"));
  ASSERT_FALSE(asked.empty());
  // Retries continue the part that arrived (a Range after the path), but ask for nothing else.
  for (const std::string& request : asked) {
    EXPECT_TRUE(request == "/update.signed" || request.starts_with("/update.signed bytes="))
        << request;
  }
  EXPECT_FALSE(std::filesystem::exists(program / "update.tmp"));
  expect_no_copy_left();
}

// A check that finds nothing new asks whether update.signed changed, and the answer carries no
// body; a new release is fetched whole as ever.
TEST_F(FreshenSignedManifestTest, CheckWithNothingNewMovesNoManifest) {
  publish_release("2.0");
  ASSERT_EQ(run_freshen().exit_code, 0);
  expect_release("2.0");

  std::filesystem::remove(logs / "access.log");
  const CommandResult current = run_freshen();
  EXPECT_EQ(lines_in(current.errors).back(), SUpToDate) << current.errors;
  EXPECT_EQ(reasons_in(current.errors), Lines{}) << current.errors;
  std::uint64_t body_bytes = 0;
  EXPECT_EQ(served_requests(logs / "access.log", &body_bytes), Lines{"update.signed 304"});
  EXPECT_LE(body_bytes, 1024u);
  expect_release("2.0");

  publish_release("3.0");
  std::filesystem::remove(logs / "access.log");
  const CommandResult updated = run_freshen();
  EXPECT_EQ(updated.exit_code, 0) << updated.errors;
  expect_release("3.0");
  const Lines served = requests();
  ASSERT_FALSE(served.empty());
  EXPECT_EQ(served.front(), "update.signed 200");
  expect_no_copy_left();
}

// Confirmed unchanged by the server, the kept update.signed is verified again as a fresh one:
// expired by now, it is refused as a fetched one is, and the pair then decides, refusing too.
TEST_F(FreshenSignedManifestTest, KeptSignedFileThatHasExpiredIsRefusedWhenTheServerSaysUnchanged) {
  publish_pair();
  const std::uint64_t now = seconds_now();
  sign_with_minisign(server / "update.txt", false, trusted_comment_at(now - 7200, now - 60));
  const std::string signed_file = FormatSignedManifest(read_text(server / "update.txt"),
                                                       read_text(server / "update.txt.minisig"));
  write_text(server / "update.signed", signed_file);

  CommandResult result;
  {
    const NginxServer nginx(server.path(), TEST_UPDATE_PORT,
                            "access_log " + (logs / "access.log") + ";");
    // What an earlier check kept of it, when it was current: the server's validator as well.
    const std::string url = nginx.base_url() + "update.signed";
    std::string validator;
    DownloadOptions options;
    options.validator = &validator;
    ASSERT_TRUE(download_url_to_file(url, logs / "fetched", nullptr, options));
    ASSERT_TRUE(
        RememberCheck(program / "freshen.check", {SourceOfUrl(url), validator, signed_file}));
    result = run_headless({program / "freshen"}, program.path());
  }
  EXPECT_EQ(lines_in(result.errors).back(), kUpdateFailed) << result.errors;
  expect_release("1.0");
  const Lines reasons = reasons_in(result.errors);
  ASSERT_EQ(reasons.size(), 2u) << result.errors;
  EXPECT_TRUE(reasons[0].starts_with("freshen: update.signed: ")) << reasons[0];
  EXPECT_NE(reasons[0].find("expired"), std::string::npos) << reasons[0];
  EXPECT_NE(reasons[1].find("expired"), std::string::npos) << reasons[1];
  // After the test's own request, the updater's.
  const Lines served = requests();
  ASSERT_GE(served.size(), 2u);
  EXPECT_EQ(served[1], "update.signed 304");
  EXPECT_FALSE(std::filesystem::exists(program / "freshen.check")) << "a refused copy is kept";
  expect_no_copy_left();
}

}  // namespace
