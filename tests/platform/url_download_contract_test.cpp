// What every system's download service does alike, whatever HTTP library it rests on. Built
// into the Linux suite and into the Windows suite under Wine.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "download_test_base.h"
#include "test_servers.h"
#include "test_support.h"
#include "url_download.h"

namespace {

using namespace std::chrono_literals;

struct Report {
  std::uint64_t bytes;
  std::uint64_t total;
};

// Records what the service reports; answers false once `stop_after` reports were made.
class RecordingProgress : public DownloadProgress {
 public:
  bool OnProgress(std::uint64_t bytes, std::uint64_t total) override {
    reports.push_back({bytes, total});
    if (std::this_thread::get_id() != caller) is_on_wrong_thread = true;
    return reports.size() <= stop_after;
  }

  std::vector<Report> reports;
  std::thread::id caller = std::this_thread::get_id();
  bool is_on_wrong_thread = false;
  std::size_t stop_after = SIZE_MAX;
};

// Keeps what it is shown, as a hasher would see it.
class CollectingObserver : public DownloadObserver {
 public:
  void restart() override {
    seen.clear();
    ++restarts;
  }
  void append(const unsigned char* data, std::size_t size) override {
    seen.append(reinterpret_cast<const char*>(data), size);
  }
  std::string seen;
  int restarts = 0;
};

class DownloadContractTest : public DownloadTestBase {};

TEST_F(DownloadContractTest, FileArrivesWholeWithProgressOnTheCallingThread) {
  for (const std::size_t size : {std::size_t{12}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    const std::string content = pattern_bytes(size);
    write_text(served_folder() + "/core.dll", content);
    RecordingProgress progress;
    ASSERT_EQ(reason(download(nginx_url("core.dll"), &progress)), "");
    EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(content));
    ASSERT_FALSE(progress.reports.empty());
    EXPECT_EQ(progress.reports.back().bytes, content.size());
    EXPECT_EQ(progress.reports.back().total, content.size());
    for (std::size_t i = 1; i < progress.reports.size(); ++i) {
      EXPECT_GE(progress.reports[i].bytes, progress.reports[i - 1].bytes);
    }
    EXPECT_FALSE(progress.is_on_wrong_thread);
  }
}

TEST_F(DownloadContractTest, ReplacesAnOlderFileOfTheSameName) {
  write_text(served_folder() + "/update.txt", "new");
  write_text(target(), "an older and longer manifest");
  ASSERT_EQ(reason(download(nginx_url("update.txt"))), "");
  EXPECT_EQ(read_text(target()), "new");
}

TEST_F(DownloadContractTest, MissingFileFailsAndLeavesNothing) {
  const Result<void> result = download(nginx_url("absent.dll"));
  EXPECT_EQ(reason(result), "HTTP 404");
  EXPECT_EQ(result.error().kind, FailureKind::kServer);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, AnswerFalseFromProgressEndsTheDownload) {
  write_text(served_folder() + "/main.exe", std::string(100000, 'x'));
  RecordingProgress progress;
  progress.stop_after = 0;
  const Result<void> result = download(nginx_url("main.exe"), &progress);
  EXPECT_EQ(reason(result), "cancelled");
  EXPECT_EQ(result.error().kind, FailureKind::kCancelled);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, AnswerLargerThanTheLimitFails) {
  write_text(served_folder() + "/limit.bin", std::string(1000, 'x'));
  EXPECT_NE(
      reason(download(nginx_url("limit.bin"), nullptr, 999)).find("larger than the 999 bytes"),
      std::string::npos);
  EXPECT_FALSE(path_exists(target()));
  EXPECT_EQ(reason(download(nginx_url("limit.bin"), nullptr, 1000)), "");
}

TEST_F(DownloadContractTest, UnreachableServerFailsQuickly) {
  const int closed_port = free_loopback_port();
  const auto start = std::chrono::steady_clock::now();
  const Result<void> result = download("http://127.0.0.1:" + std::to_string(closed_port) + "/x");
  EXPECT_NE(reason(result), "");
  EXPECT_EQ(result.error().kind, FailureKind::kNetwork);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a refused connection is final";
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, OnlyHttpAndHttpsAreFetched) {
  for (const char* url : {"file:///C:/windows/win.ini", "file:///etc/hostname",
                          "ftp://127.0.0.1/update.txt", "no url"}) {
    EXPECT_NE(reason(download(url)), "") << url;
    EXPECT_FALSE(path_exists(target())) << url;
  }
}

struct BadAnswer {
  const char* path;
  std::uint64_t max_bytes;
  const char* reason;  // part of the failure's reason; empty where the HTTP library words it
  // Where the library decides (WinHTTP under Wine follows a redirect to file:///etc/passwd as
  // a path on the same server), any kind will do.
  std::optional<FailureKind> kind;
};

TEST_F(DownloadContractTest, BadAnswersFailWithinTheTimeOutsWithAReasonAndLeaveNoFile) {
  const BadAnswer cases[] = {
      {"status/404", kNoByteLimit, "HTTP 404", FailureKind::kServer},
      {"status/500", kNoByteLimit, "HTTP 500", FailureKind::kServer},
      {"status/429", kNoByteLimit, "HTTP 429", FailureKind::kServer},
      {"truncated/100000", kNoByteLimit, "", FailureKind::kNetwork},
      {"reset/100000", kNoByteLimit, "", FailureKind::kNetwork},
      {"stall/100000", kNoByteLimit, "", FailureKind::kNetwork},
      {"trickle/100000", kNoByteLimit, "", FailureKind::kNetwork},
      {"redirect-to?file:///etc/passwd", kNoByteLimit, "", std::nullopt},
      {"redirect-to?ftp://127.0.0.1/update.txt", kNoByteLimit, "", std::nullopt},
      {"redirect-loop", kNoByteLimit, "", FailureKind::kNetwork},
      {"redirect/11", kNoByteLimit, "", FailureKind::kNetwork},
      {"endless", 1 << 20, "larger than the 1048576 bytes", FailureKind::kServer},
  };
  for (const BadAnswer& bad : cases) {
    const std::string url = fault_url(bad.path);  // the servers start before the clock does
    const auto start = std::chrono::steady_clock::now();
    const Result<void> result = download(url, nullptr, bad.max_bytes);
    ASSERT_FALSE(result) << bad.path;
    EXPECT_NE(reason(result), "") << bad.path;
    EXPECT_NE(reason(result).find(bad.reason), std::string::npos)
        << bad.path << ": " << reason(result);
    if (bad.kind) {
      EXPECT_EQ(result.error().kind, *bad.kind) << bad.path << ": " << reason(result);
    }
    // Four attempts of a two-second stall, with short pauses, is the longest case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << bad.path;
    EXPECT_FALSE(path_exists(target())) << bad.path;
  }
}

TEST_F(DownloadContractTest, DeadlineEndsADownloadThatIsSlowButNeverStalls) {
  DownloadOptions options;
  options.deadline = 3s;
  const std::string url = fault_url("drip/100000/100");  // the servers start before the clock
  const auto start = std::chrono::steady_clock::now();
  // 100 bytes a second is above the stall limit: only the deadline stops it.
  const Result<void> result = download_url_to_file(url, target(), nullptr, options);
  EXPECT_NE(reason(result).find("within 3 s"), std::string::npos) << reason(result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, RateLimitedDownloadTakesAtLeastItsSizeOverTheLimit) {
  // Only the lower bound is the rule; how close to the limit it runs is bench/'s to measure.
  constexpr std::size_t kSize = 2'000'000;
  constexpr std::uint64_t kLimit = 1'000'000;
  const std::string content = pattern_bytes(kSize);
  write_text(served_folder() + "/capped.bin", content);
  const std::string url = nginx_url("capped.bin");  // the server starts before the clock
  DownloadOptions options;
  options.rate_limit = kLimit;
  RecordingProgress progress;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(reason(download_url_to_file(url, target(), &progress, options)), "");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took.count(), 0.9 * kSize / kLimit);
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(content));
  // Held back, the download still tells its listener how far it got, every tenth of a second.
  EXPECT_GE(progress.reports.size(), 10u);
  EXPECT_EQ(progress.reports.back().bytes, kSize);
}

TEST_F(DownloadContractTest, TimeHeldBackForTheRateLimitIsNoStallButCountsToTheDeadline) {
  write_text(served_folder() + "/capped.bin", pattern_bytes(300000));
  const std::string url = nginx_url("capped.bin");
  // A limit far below the stall rate, with no retry to hide a stall: three one-second windows
  // at a third of the stall rate each.
  download_tuning().stall_seconds = 1;
  download_tuning().stall_bytes_per_second = 300000;
  download_tuning().retries = 0;
  DownloadOptions options;
  options.rate_limit = 100000;
  EXPECT_EQ(reason(download_url_to_file(url, target(), nullptr, options)), "");
  EXPECT_EQ(read_text(target()), pattern_bytes(300000));

  // Held for three seconds in all, the download ends at its deadline of one.
  options.deadline = 1s;
  const Result<void> late = download_url_to_file(url, target(), nullptr, options);
  EXPECT_NE(reason(late).find("within 1 s"), std::string::npos) << reason(late);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, FreshCopyAsksCachesForNoStoredAnswer) {
  DownloadOptions options;
  ASSERT_EQ(
      reason(download_url_to_file(fault_url("header/Cache-Control"), target(), nullptr, options)),
      "");
  EXPECT_EQ(read_text(target()), "");
  options.fresh_copy = true;
  ASSERT_EQ(
      reason(download_url_to_file(fault_url("header/Cache-Control"), target(), nullptr, options)),
      "");
  EXPECT_EQ(read_text(target()), "no-cache");
}

// The validator of an earlier download goes out as the header that fits its form, and nothing
// that would add a header of the server's choosing goes out at all.
TEST_F(DownloadContractTest, KnownValidatorAsksWhetherTheResourceChanged) {
  struct Case {
    const char* validator;
    const char* if_none_match;
    const char* if_modified_since;
  };
  for (const Case& c : {Case{"\"5f3-1a\"", "\"5f3-1a\"", ""}, Case{"W/\"ab\"", "W/\"ab\"", ""},
                        Case{"Thu, 01 Jan 2026 00:00:00 GMT", "", "Thu, 01 Jan 2026 00:00:00 GMT"},
                        Case{"\"a\"\r\nX-Planted: 1", "", ""}}) {
    SCOPED_TRACE(c.validator);
    DownloadOptions options;
    options.unless_validator = c.validator;
    for (const auto& [header, sent] : {std::pair{"If-None-Match", c.if_none_match},
                                       std::pair{"If-Modified-Since", c.if_modified_since}}) {
      ASSERT_EQ(reason(download_url_to_file(fault_url(std::string("header/") + header), target(),
                                            nullptr, options)),
                "");
      EXPECT_EQ(read_text(target()), sent) << header;
    }
  }
}

// Asked with the validator it gave, a real server answers 304 while the resource is the same:
// the download ends at once, with nothing written; once it changed, the whole new one comes.
TEST_F(DownloadContractTest, UnchangedResourceEndsTheDownloadWithoutABody) {
  write_text(served_folder() + "/checked.bin", "release 1");
  std::string validator;
  DownloadOptions first;
  first.validator = &validator;
  ASSERT_EQ(reason(download_url_to_file(nginx_url("checked.bin"), target(), nullptr, first)), "");
  ASSERT_NE(validator, "");

  bool is_unchanged = false;
  DownloadOptions again;
  again.unless_validator = validator;
  again.is_unchanged = &is_unchanged;
  again.fresh_copy = true;
  RecordingProgress progress;
  ASSERT_EQ(reason(download_url_to_file(nginx_url("checked.bin"), target(), &progress, again)), "");
  EXPECT_TRUE(is_unchanged);
  EXPECT_FALSE(path_exists(target())) << "no file is left for an answer without a body";

  write_text(served_folder() + "/checked.bin", "release 2, longer");
  ASSERT_EQ(reason(download_url_to_file(nginx_url("checked.bin"), target(), nullptr, again)), "");
  EXPECT_FALSE(is_unchanged);
  EXPECT_EQ(read_text(target()), "release 2, longer");
}

TEST_F(DownloadContractTest, ErrorPageServedWithSuccessIsADownload) {
  EXPECT_EQ(reason(download(fault_url("html"))), "");
  EXPECT_NE(read_text(target()).find("<html>"), std::string::npos);
}

TEST_F(DownloadContractTest, FollowsUpToTenRedirects) {
  ASSERT_EQ(reason(download(fault_url("redirect/10"))), "");
  EXPECT_EQ(read_text(target()), pattern_bytes(100));
}

TEST_F(DownloadContractTest, PartKeptByABrokenTransferIsContinuedWhileTheResourceIsTheSame) {
  // resumed.bin breaks off half way the first time it is asked for.
  const std::string content = pattern_bytes(400000);
  write_text(served_folder() + "/resumed.bin", content);
  download_tuning().retries = 0;
  std::string validator;
  DownloadOptions first;
  first.keep_partial = true;
  first.validator = &validator;
  EXPECT_FALSE(download_url_to_file(fault_url("resumed.bin"), target(), nullptr, first));
  ASSERT_TRUE(path_exists(target())) << "the part that arrived is kept";
  const std::string part = read_text(target());
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(part, content.substr(0, part.size()));
  ASSERT_NE(validator, "");

  CollectingObserver observer;
  DownloadOptions second;
  second.continue_part = true;
  second.resume_validator = validator;
  second.observer = &observer;
  RecordingProgress progress;
  ASSERT_EQ(reason(download_url_to_file(fault_url("resumed.bin"), target(), &progress, second)),
            "");
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(content));
  ASSERT_FALSE(progress.reports.empty());
  EXPECT_EQ(progress.reports.front().bytes, part.size()) << "the download started over";
  EXPECT_EQ(sha256_hex(observer.seen), sha256_hex(content)) << "the kept part is seen too";

  // Once the resource changed, its old part is not continued: the whole new one arrives.
  write_text(target(), part);
  const std::string changed = std::string(400000, 'n');
  write_text(served_folder() + "/resumed.bin", changed);
  ASSERT_EQ(reason(download_url_to_file(fault_url("resumed.bin"), target(), nullptr, second)), "");
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(changed));
}

TEST_F(DownloadContractTest, PartIsContinuedWithoutAValidatorAndTheCallerHearsOfTheAnswerFirst) {
  // As after a kill, which leaves no validator behind: only the rest is asked for, and the
  // caller learns of the answer before anything is written.
  const std::string content = pattern_bytes(300000);
  write_text(served_folder() + "/killed.bin", content);
  write_text(target(), content.substr(0, 100000));
  std::vector<std::pair<std::string, std::uint64_t>> calls;  // validator, file size then
  DownloadOptions options;
  options.continue_part = true;
  options.before_first_byte = [&](const std::string& validator) -> Result<void> {
    calls.emplace_back(validator, read_text(target()).size());
    return {};
  };
  RecordingProgress progress;
  ASSERT_EQ(reason(download_url_to_file(nginx_url("killed.bin"), target(), &progress, options)),
            "");
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(content));
  EXPECT_EQ(progress.reports.front().bytes, 100000u) << "the download started over";
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(calls[0].first, "") << "nginx names each file by an entity tag";
  EXPECT_EQ(calls[0].second, 100000u) << "written before the caller heard of the answer";

  // A caller that cannot record what it needs ends the download before its first byte.
  options.continue_part = false;
  options.before_first_byte = [](const std::string&) -> Result<void> {
    return Error{5, "cannot save the state", FailureKind::kLocalFile};
  };
  const Result<void> refused =
      download_url_to_file(nginx_url("killed.bin"), target(), nullptr, options);
  EXPECT_EQ(reason(refused), "cannot save the state");
  EXPECT_EQ(refused.error().kind, FailureKind::kLocalFile);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, AnswerThatIsWrongInItselfLeavesNoPart) {
  DownloadOptions options;
  options.keep_partial = true;
  EXPECT_EQ(reason(download_url_to_file(fault_url("status/404"), target(), nullptr, options)),
            "HTTP 404");
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(DownloadContractTest, TransientFailuresAreRetriedResumedAndTheObserverSeesEveryByteInOrder) {
  for (const char* path : {"flaky/a/300000", "flaky-norange/b/300000", "fail-once/c/503/300000",
                           "fail-once/d/429/300000"}) {
    RecordingProgress progress;
    CollectingObserver observer;
    DownloadOptions options;
    options.observer = &observer;
    ASSERT_EQ(reason(download_url_to_file(fault_url(path), target(), &progress, options)), "")
        << path;
    EXPECT_EQ(read_text(target()), pattern_bytes(300000)) << path;
    EXPECT_EQ(sha256_hex(observer.seen), sha256_hex(pattern_bytes(300000))) << path;
    for (const Report& report : progress.reports) {
      if (report.total != 0) {
        EXPECT_EQ(report.total, 300000u) << path;
      }
    }
    EXPECT_EQ(progress.reports.back().bytes, 300000u) << path;
  }
}

// A check of what a server holds hashes the bytes as they come and keeps none: the observer
// alone sees them, across retries and resumes as well.
TEST_F(DownloadContractTest, ObserverAloneSeesADownloadThatKeepsNoFile) {
  write_text(served_folder() + "/core.dll", pattern_bytes(3 << 20));
  for (const std::string& url : {nginx_url("core.dll"), fault_url("flaky/g/300000")}) {
    CollectingObserver observer;
    DownloadOptions options;
    options.observer = &observer;
    ASSERT_EQ(reason(download_url_to_observer(url, nullptr, options)), "") << url;
    const std::size_t size = url == nginx_url("core.dll") ? std::size_t{3} << 20 : 300000;
    EXPECT_EQ(sha256_hex(observer.seen), sha256_hex(pattern_bytes(size))) << url;
  }
  CollectingObserver observer;
  DownloadOptions options;
  options.observer = &observer;
  options.max_bytes = 1000;
  EXPECT_NE(reason(download_url_to_observer(nginx_url("core.dll"), nullptr, options))
                .find("larger than the 1000 bytes"),
            std::string::npos);
  EXPECT_EQ(reason(download_url_to_observer(nginx_url("absent.dll"), nullptr, options)),
            "HTTP 404");
}

TEST_F(DownloadContractTest, HeadRequestGivesTheSizeAlone) {
  write_text(served_folder() + "/core.dll", pattern_bytes(3 << 20));
  const Result<std::optional<std::uint64_t>> size = fetch_url_size(nginx_url("core.dll"));
  ASSERT_TRUE(size.ok()) << size.error().message;
  EXPECT_EQ(size.value(), std::optional<std::uint64_t>(3 << 20));
  const Result<std::optional<std::uint64_t>> absent = fetch_url_size(nginx_url("absent.dll"));
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().message, "HTTP 404");
  EXPECT_EQ(absent.error().kind, FailureKind::kServer);
}

TEST_F(DownloadContractTest, ClientErrorsAreNotRetried) {
  EXPECT_EQ(reason(download(fault_url("fail-once/e/404/100"))), "HTTP 404");
  // Had it been retried, the second request would have been served.
  EXPECT_EQ(reason(download(fault_url("fail-once/e/404/100"))), "");
}

TEST_F(DownloadContractTest, ManyFilesShareOneConnectionAcrossThreads) {
  // As in a run: the check worker's thread downloads first, then the install worker's.
  ASSERT_EQ(reason(download(fault_url("connections"))), "");
  const int before = std::stoi(read_text(target()));
  for (int i = 0; i < 25; ++i) ASSERT_EQ(reason(download(fault_url("data/2000"))), "");
  std::thread next_worker([&] {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(reason(download(fault_url("data/2000"))), "");
  });
  next_worker.join();
  ASSERT_EQ(reason(download(fault_url("connections"))), "");
  EXPECT_EQ(std::stoi(read_text(target())), before) << "a download opened a new connection";
}

TEST_F(DownloadContractTest, UserAgentNamesTheProductAndVersion) {
  ASSERT_EQ(reason(download(fault_url("agent"))), "");
  EXPECT_EQ(read_text(target()), std::string("Freshen/") + build_settings::kVersion);
}

}  // namespace
