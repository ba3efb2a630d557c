/*
 * Runs downloads into a temporary folder and checks the resulting file, the failure text, the
 * progress reports and the time taken. One fixture serves real files through nginx, the other asks
 * a fault server for answers that break off, stall, redirect or fail. Both go through the base
 * fixture's helper or call download_url_to_file directly when they need more options, and both
 * write to the same target path within a test. Timeouts and retries come from tuning shared by the
 * whole process, which the base fixture sets before a test and restores after it.
 */
#include "url_download.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;

struct Report {
  std::uint64_t progress;
  std::uint64_t total;
};

// Records what the service reports; answers false once `stop_after` reports were made.
class RecordingCallback : public DownloadProgress {
 public:
  // The report is stored before the count is compared, so with stop_after at 0 the first call
  // leaves one report and 1 <= 0 answers false at once. With the default SIZE_MAX the answer stays
  // true.
  bool OnProgress(std::uint64_t progress, std::uint64_t total) override {
    reports.push_back({progress, total});
    if (std::this_thread::get_id() != caller) wrong_thread = true;
    return reports.size() <= stop_after;
  }

  std::vector<Report> reports;
  // Taken when the object is built, so build it on the thread that starts the download; otherwise
  // wrong_thread is set for correct calls.
  std::thread::id caller = std::this_thread::get_id();
  bool wrong_thread = false;
  std::size_t stop_after = SIZE_MAX;
};

::testing::AssertionResult succeeded(const Result<void>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << result.error().message;
}

std::string reason(const Result<void>& result) { return result ? "" : result.error().message; }

// Byte i is i % 251, so byte 250 is 250, byte 251 is 0 and byte 256 is 5. As 251 is prime, the
// pattern does not line up with power-of-two buffers, and a block that is lost, doubled or swapped
// changes the content.
std::string expected_payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// The figure covers this process and not its children, and it is a peak that never falls: compare
// two readings to see growth.
long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Starts from default tuning, then shortens the pause between retries and the stall time so that
// failing downloads end within the tests' time bounds. TearDown restores the defaults because the
// tuning outlives the fixture.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    download_tuning() = DownloadTuning{};
    download_tuning().retry_pause_ms = 10;
    download_tuning().stall_seconds = 2;
  }
  void TearDown() override { download_tuning() = DownloadTuning{}; }

  Result<void> download(const std::string& url, DownloadProgress* callback = nullptr,
                        std::uint64_t max_bytes = kNoByteLimit) {
    DownloadOptions options;
    options.max_bytes = max_bytes;
    return download_url_to_file(url, target(), callback, options);
  }
  std::string target() const { return local / "download.tmp"; }

  TempFolder local;
};

// Members are built in order and destroyed in reverse, so the folder exists before nginx is given
// its path and is removed after the server object is gone. Keep served above nginx.
class NginxDownloadTest : public DownloadTest {
 protected:
  TempFolder served;
  NginxServer nginx{served.path()};
};

TEST_F(NginxDownloadTest, SmallFileArrivesWholeWithFinalProgress) {
  write_text(served / "core.dll", "twelve bytes");
  RecordingCallback callback;
  ASSERT_TRUE(succeeded(download(nginx.base_url() + "core.dll", &callback)));
  EXPECT_EQ(read_text(target()), "twelve bytes");
  ASSERT_FALSE(callback.reports.empty());
  EXPECT_EQ(callback.reports.back().progress, 12u);
  EXPECT_EQ(callback.reports.back().total, 12u);
  EXPECT_FALSE(callback.wrong_thread);
}

TEST_F(NginxDownloadTest, ReplacesAnOlderFileOfTheSameName) {
  write_text(served / "update.txt", "new");
  // The old text is longer than the new on purpose: 28 bytes against 3, so overwriting without
  // truncating would leave a visible tail.
  write_text(target(), "an older and longer manifest");
  ASSERT_TRUE(succeeded(download(nginx.base_url() + "update.txt")));
  EXPECT_EQ(read_text(target()), "new");
}

TEST_F(NginxDownloadTest, LargeFileStreamsToDiskWithFlatMemory) {
  constexpr std::size_t kSize = 64 << 20;
  {
    // The stream lives in its own block so that it is closed, and its buffer flushed, before nginx
    // serves the file.
    std::ofstream out(served / "big.pak", std::ios::binary);
    const std::string block = expected_payload(1 << 20);
    for (std::size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  // Read after the file is written and before the download. The hash check further down loads both
  // copies into memory, so it has to stay behind the second reading.
  const long before_kib = peak_memory_kib();
  RecordingCallback callback;
  ASSERT_TRUE(succeeded(download(nginx.base_url() + "big.pak", &callback)));
  // The download's own buffers take a few MiB (more under the thread sanitizer's shadow
  // memory); holding the file would take all 64.
  EXPECT_LT(peak_memory_kib() - before_kib, long{kSize / 2 / 1024}) << "the file was held in memory";
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(read_text(served / "big.pak")));
  // Starts at 1 to compare neighbours; equal values are allowed, a step backwards is not.
  for (std::size_t i = 1; i < callback.reports.size(); ++i) {
    EXPECT_GE(callback.reports[i].progress, callback.reports[i - 1].progress);
  }
}

TEST_F(NginxDownloadTest, MissingFileFailsAndLeavesNothing) {
  EXPECT_FALSE(succeeded(download(nginx.base_url() + "absent.dll")));
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(NginxDownloadTest, AnswerOtherThanOkFromProgressEndsTheDownload) {
  write_text(served / "main.exe", std::string(100000, 'x'));
  RecordingCallback callback;
  // Refuses at the first report, so the download must end and remove what it had begun.
  callback.stop_after = 0;
  EXPECT_FALSE(succeeded(download(nginx.base_url() + "main.exe", &callback)));
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(NginxDownloadTest, AnswerLargerThanTheLimitFails) {
  write_text(served / "data.bin", std::string(1000, 'x'));
  // The limit is inclusive: 1000 bytes fail against 999 and pass against 1000.
  EXPECT_FALSE(succeeded(download(nginx.base_url() + "data.bin", nullptr, 999)));
  EXPECT_FALSE(path_exists(target()));
  EXPECT_TRUE(succeeded(download(nginx.base_url() + "data.bin", nullptr, 1000)));
}

TEST_F(NginxDownloadTest, UnreachableServerFailsQuickly) {
  const int closed_port = free_loopback_port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(succeeded(download("http://127.0.0.1:" + std::to_string(closed_port) + "/update.txt")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a refused connection is final";
  EXPECT_FALSE(path_exists(target()));
}

class FaultDownloadTest : public DownloadTest {
 protected:
  FaultServer server;
};

// One row of the table below: what to ask the server for, the byte limit to pass, and the text the
// failure must contain.
struct BadAnswer {
  const char* path;
  std::uint64_t max_bytes;
  const char* reason;  // part of the failure's reason; empty where the library words it
};

TEST_F(FaultDownloadTest, BadAnswersFailWithinTheTimeOutsWithAReasonAndLeaveNoFile) {
  const BadAnswer cases[] = {
      {"status/404", kNoByteLimit, "HTTP 404"},
      {"status/500", kNoByteLimit, "HTTP 500"},
      {"status/429", kNoByteLimit, "HTTP 429"},
      {"truncated/100000", kNoByteLimit, ""},
      {"reset/100000", kNoByteLimit, ""},
      {"stall/100000", kNoByteLimit, ""},
      {"redirect-to?file:///etc/passwd", kNoByteLimit, "file"},
      {"redirect-to?ftp://127.0.0.1/update.txt", kNoByteLimit, "ftp"},
      {"redirect-loop", kNoByteLimit, "redirects"},
      {"redirect/11", kNoByteLimit, "redirects"},
      {"endless", 1 << 20, "larger than the 1048576 bytes"},
  };
  for (const BadAnswer& bad : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Result<void> result = download(server.url(bad.path), nullptr, bad.max_bytes);
    EXPECT_FALSE(succeeded(result)) << bad.path;
    EXPECT_NE(reason(result), "") << bad.path;
    // An empty expected text is found at position 0 in any message, so for those rows the check
    // above, that a reason exists at all, is the one that counts.
    EXPECT_NE(reason(result).find(bad.reason), std::string::npos) << bad.path << ": " << reason(result);
    // Four attempts of a two-second stall, with short pauses, is the longest case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << bad.path;
    // The rows share one target path, so a file left by one row would also fail the rows after it.
    EXPECT_FALSE(path_exists(target())) << bad.path;
  }
}

TEST_F(FaultDownloadTest, DeadlineEndsADownloadThatIsSlowButNeverStalls) {
  DownloadOptions options;
  // At 100 bytes a second the 100000 bytes would take about 1000 seconds, so ending within ten
  // shows that the deadline cut the transfer off.
  options.deadline = 3s;
  const auto start = std::chrono::steady_clock::now();
  // 100 bytes a second is above the stall limit: only the deadline stops it.
  const Result<void> result = download_url_to_file(server.url("drip/100000/100"), target(), nullptr, options);
  EXPECT_FALSE(succeeded(result));
  EXPECT_NE(reason(result).find("within 3 s"), std::string::npos) << reason(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(FaultDownloadTest, FreshCopyAsksCachesForNoStoredAnswer) {
  DownloadOptions options;
  ASSERT_TRUE(succeeded(download_url_to_file(server.url("header/Cache-Control"), target(), nullptr, options)));
  // The server answers with the value of the request header named in the path, so an empty body
  // means that the header was not sent.
  EXPECT_EQ(read_text(target()), "");
  options.fresh_copy = true;
  ASSERT_TRUE(succeeded(download_url_to_file(server.url("header/Cache-Control"), target(), nullptr, options)));
  EXPECT_EQ(read_text(target()), "no-cache");
}

TEST_F(FaultDownloadTest, PlantedLinkAtTheFileNameIsReplacedNotWrittenThrough) {
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  // A mode unlike the usual default lets the test notice a change of permissions through the link
  // as well as a change of content.
  chmod((outside / "victim").c_str(), 0600);
  ASSERT_EQ(symlink((outside / "victim").c_str(), target().c_str()), 0);
  ASSERT_TRUE(succeeded(download(server.url("data/100"))));
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  struct stat info {};
  ASSERT_EQ(stat((outside / "victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // lstat does not follow links, so this proves that the name now holds a regular file of its own.
  ASSERT_EQ(lstat(target().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_text(target()), expected_payload(100));
}

TEST_F(FaultDownloadTest, ErrorPageServedWithSuccessIsADownload) {
  EXPECT_TRUE(succeeded(download(server.url("html"))));
  EXPECT_NE(read_text(target()).find("<html>"), std::string::npos);
}

TEST_F(FaultDownloadTest, FollowsUpToTenRedirects) {
  // Ten is the last accepted count; the table of bad answers holds the other side of the boundary,
  // eleven.
  EXPECT_TRUE(succeeded(download(server.url("redirect/10"))));
  EXPECT_EQ(read_text(target()), expected_payload(100));
}

TEST_F(FaultDownloadTest, TransientFailuresAreRetriedAndResumed) {
  for (const char* path : {"flaky/a/300000", "flaky-norange/b/300000", "fail-once/c/503/300000",
                           "fail-once/d/429/300000"}) {
    RecordingCallback callback;
    ASSERT_TRUE(succeeded(download(server.url(path), &callback))) << path;
    EXPECT_EQ(read_text(target()), expected_payload(300000)) << path;
    for (const Report& report : callback.reports) {
      // A total of 0 is let through as not known. A known total must be the size of the whole
      // file, even when a resumed request fetches just the rest.
      if (report.total != 0) {
        EXPECT_EQ(report.total, 300000u) << path;
      }
    }
    EXPECT_EQ(callback.reports.back().progress, 300000u) << path;
  }
}

TEST_F(FaultDownloadTest, ClientErrorsAreNotRetried) {
  // The same kind of path with 503 or 429 succeeds above because the second request is served, so
  // a failure here shows that 404 was not tried again.
  EXPECT_FALSE(succeeded(download(server.url("fail-once/e/404/100"))));
}

TEST_F(FaultDownloadTest, ManyFilesShareOneConnectionAcrossThreads) {
  // As in a run: the check worker's thread downloads first, then the install worker's.
  ASSERT_TRUE(succeeded(download(server.url("connections"))));
  // The body is the server's connection count as text; it is the baseline for the 50 downloads
  // that follow, 25 on each of two threads.
  const int before = std::stoi(read_text(target()));
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(succeeded(download(server.url("data/2000"))));
  std::thread next_worker([&] {
    for (int i = 0; i < 25; ++i) EXPECT_TRUE(succeeded(download(server.url("data/2000"))));
  });
  // Joined before the count is read again, so the second thread's downloads are included and its
  // use of the fixture has ended.
  next_worker.join();
  ASSERT_TRUE(succeeded(download(server.url("connections"))));
  EXPECT_EQ(std::stoi(read_text(target())), before) << "a download opened a new connection";
}

TEST_F(FaultDownloadTest, UserAgentNamesTheProductAndVersion) {
  ASSERT_TRUE(succeeded(download(server.url("agent"))));
  EXPECT_EQ(read_text(target()), std::string("Freshen/") + build_settings::kVersion);
}

}  // namespace
