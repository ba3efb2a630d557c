// The real updater with two URLs in UPDATE_BASE_URL (the test build freshen-mirrored, which
// takes them from FRESHEN_TEST_BASE_URLS): the first mirror fails in each way a mirror does, and
// the update comes from the second at once; the servers' logs tell what each was asked.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "ini_file.h"
#include "test_support.h"
#include "text_lines.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Compresses well, so that the release carries objects as well as files.
std::string sample(const std::string& seed, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += seed + " line " + std::to_string(bytes.size()) + "\n";
  bytes.resize(size);
  return bytes;
}

const std::string kMain1 = sample("main 1.0", 120000), kMain2 = sample("main 2.0", 130000);
const std::string kData2 = sample("data 2.0", 50000);

class FreshenMirrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(FRESHEN_MIRRORED_BINARY, program / "freshen");
    chmod((program / "freshen").c_str(), 0755);
    write_text(program / "main.exe", kMain1);
    write_text(program / "update.ini", "[update]\nversion=1.0\n");
  }

  // Publishes a release into server with the real publisher.
  static void publish(const std::string& server, const std::string& version,
                      const std::vector<ReleaseFile>& files) {
    const TempFolder release;
    for (const ReleaseFile& file : files) write_text(release / file.name, file.content);
    CommandOptions options;
    options.timeout = 120s;
    const CommandResult published =
        run_command({FRESHEN_PUBLISH_BINARY, "release", "--server", server, "--kind", "update",
                     "--version", version, "--from", release.path(), "-s", TEST_SECRET_KEY},
                    options);
    ASSERT_EQ(published.exit_code, 0) << published.output << published.errors;
  }

  // Runs the updater in the program folder with these mirrors, as a user would, without a
  // display; a mirror that sends nothing is left after 2 s.
  CommandResult run_freshen(const std::string& base_urls) {
    CommandOptions options;
    options.set_environment = {{"FRESHEN_TEST_BASE_URLS", base_urls},
                               {"FRESHEN_TEST_IDLE_STALL_SECONDS", "2"}};
    return run_headless({program / "freshen"}, program.path(), options);
  }

  static Lines lines_with(const std::string& text, const std::string& part) {
    Lines found;
    for (const std::string& line : lines_in(text)) {
      if (line.find(part) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  TempFolder program, logs;
};

TEST_F(FreshenMirrorsTest, UpdateComesFromTheSecondMirrorAtOnceWhenTheFirstFails) {
  TempFolder server;
  publish(server.path(), "2.0", {{"main.exe", kMain2}, {"data.pak", kData2}});
  const struct {
    const char* what;
    // fault_server.py's --every, or nothing for a port where nothing listens.
    const char* every;
    const char* reason;
  } cases[] = {
      {"refuses connections", nullptr, "onnect"},
      {"answers 503", "status:503", "HTTP 503"},
      {"stalls", "stall", "nothing arrived for 2 s"},
      {"serves an HTML page for every path", "html", "not a minisign signature"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    for (const std::string& name : folder_entries(program.path())) {
      std::filesystem::remove_all(program / name);
    }
    for (const std::string& name : folder_entries(logs.path())) {
      std::filesystem::remove_all(logs / name);
    }
    SetUp();
    const std::string first_log = logs / "first.log", second_log = logs / "second.log";
    std::unique_ptr<FaultServer> fault;
    std::string first_url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
    if (c.every != nullptr) {
      fault = std::make_unique<FaultServer>(
          std::vector<std::string>{"--every", c.every, "--log", first_log});
      first_url = fault->url("");
    }
    const NginxServer second(server.path(), 0, "access_log " + second_log + ";");

    const CommandResult result = run_freshen(first_url + "," + second.base_url());
    EXPECT_EQ(result.exit_code, 0) << result.errors;
    EXPECT_EQ(read_text(program / "main.exe"), kMain2);
    EXPECT_EQ(read_text(program / "data.pak"), kData2);
    EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");

    // One reason line, for the mirror left behind, naming it and why, and none for the second.
    const Lines moved_on = lines_with(result.errors, "trying the next mirror");
    ASSERT_EQ(moved_on.size(), 1u) << result.errors;
    EXPECT_EQ(lines_with(result.errors, "freshen: "), moved_on) << result.errors;
    EXPECT_NE(moved_on[0].find(first_url), std::string::npos) << moved_on[0];
    EXPECT_NE(moved_on[0].find(c.reason), std::string::npos) << moved_on[0];
    EXPECT_NE(moved_on[0].find("trying the next mirror, " + second.base_url()), std::string::npos)
        << moved_on[0];
    EXPECT_TRUE(lines_with(result.errors, second.base_url() + "update").empty()) << result.errors;

    // The first mirror was asked once for each thing the update fetched, never twice: no
    // retry of it came before the second was tried, nor after.
    const Lines asked_first = lines_in(try_read_text(first_log).value_or(""));
    EXPECT_EQ(asked_first.empty(), c.every == nullptr);
    for (std::size_t i = 0; i < asked_first.size(); ++i) {
      for (std::size_t j = i + 1; j < asked_first.size(); ++j) {
        EXPECT_NE(asked_first[i], asked_first[j]) << "asked the first mirror twice";
      }
    }
    const Lines asked_second = served_requests(second_log);
    ASSERT_FALSE(asked_second.empty());
    EXPECT_EQ(asked_second.front(), "update.signed 200");
  }
}

// A mirror that still serves an older signed release never takes the user back: its manifest
// is refused as older than the newest one accepted, and the next mirror's decides.
TEST_F(FreshenMirrorsTest, StaleMirrorTakesNothingBack) {
  TempFolder stale, current;
  publish(current.path(), "1.0", {{"main.exe", kMain1}});
  std::filesystem::copy(current.path(), stale.path(), std::filesystem::copy_options::recursive);
  publish(current.path(), "2.0", {{"main.exe", kMain2}, {"data.pak", kData2}});
  const NginxServer stale_server(stale.path(), 0, "access_log " + (logs / "stale.log") + ";");
  const NginxServer current_server(current.path());

  // The user takes 2.0 from the current mirror, which sets the floor.
  ASSERT_EQ(run_freshen(current_server.base_url()).exit_code, 0);
  ASSERT_EQ(read_text(program / "main.exe"), kMain2);
  const auto before = snapshot(program.path());

  const CommandResult result =
      run_freshen(stale_server.base_url() + "," + current_server.base_url());
  EXPECT_EQ(result.exit_code, 0) << result.errors;
  EXPECT_EQ(read_text(program / "main.exe"), kMain2);
  EXPECT_EQ(ReadIniString(program / "update.ini", "update", "version"), "2.0");
  EXPECT_FALSE(path_exists(program / "data.pak.tmp"));
  const Lines moved_on = lines_with(result.errors, "trying the next mirror");
  ASSERT_EQ(moved_on.size(), 1u) << result.errors;
  EXPECT_NE(moved_on[0].find(stale_server.base_url()), std::string::npos) << moved_on[0];
  EXPECT_NE(moved_on[0].find("before the newest manifest already accepted"), std::string::npos)
      << moved_on[0];
  // Nothing of the stale release was fetched: only its manifest was asked for.
  for (const std::string& request : served_requests(logs / "stale.log")) {
    EXPECT_EQ(request.rfind("update.", 0), 0u) << request;
  }
  auto after = snapshot(program.path());
  after.erase("freshen.log");
  auto expected = before;
  expected.erase("freshen.log");
  EXPECT_EQ(after, expected);
}

}  // namespace
