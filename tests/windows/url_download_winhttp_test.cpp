#include "url_download.h"

#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "crypto.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

namespace {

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

std::string reason(const Result<void>& result) { return result ? "" : result.error().message; }

class WinHttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    download_tuning() = DownloadTuning{};
    download_tuning().retry_pause_ms = 10;
    download_tuning().stall_seconds = 2;
  }
  void TearDown() override { download_tuning() = DownloadTuning{}; }

  Result<void> download(const std::string& url, DownloadProgress* progress = nullptr,
                        std::uint64_t max_bytes = kNoByteLimit) {
    DownloadOptions options;
    options.max_bytes = max_bytes;
    return download_url_to_file(url, target(), progress, options);
  }
  std::string target() const { return local / "download.tmp"; }

  TempFolder local;
};

TEST_F(WinHttpDownloadTest, FileArrivesWholeWithProgressOnTheCallingThread) {
  const std::string content = pattern_bytes(3 << 20);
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

TEST_F(WinHttpDownloadTest, ReplacesAnOlderFileOfTheSameName) {
  write_text(served_folder() + "/update.txt", "new");
  write_text(target(), "an older and longer manifest");
  ASSERT_EQ(reason(download(nginx_url("update.txt"))), "");
  EXPECT_EQ(read_text(target()), "new");
}

TEST_F(WinHttpDownloadTest, NamesOutsideTheCodePageAndLongPathsWork) {
  write_text(served_folder() + "/data.bin", "payload");
  // Deeper than MAX_PATH, through folders with Chinese names.
  std::string folder = local.path();
  while (folder.size() < 300) {
    folder += "\\资料文件夹-0123456789";
    ASSERT_TRUE(CreateDirectoryW(system_path(folder).c_str(), nullptr)) << folder;
  }
  DownloadOptions options;
  ASSERT_EQ(reason(download_url_to_file(nginx_url("data.bin"), folder + "/更新.tmp", nullptr, options)), "");
  EXPECT_EQ(read_text(folder + "\\更新.tmp"), "payload");
}

TEST_F(WinHttpDownloadTest, AnswerFalseFromProgressEndsTheDownload) {
  write_text(served_folder() + "/main.exe", std::string(100000, 'x'));
  RecordingProgress progress;
  progress.stop_after = 0;
  EXPECT_EQ(reason(download(nginx_url("main.exe"), &progress)), "cancelled");
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, AnswerLargerThanTheLimitFails) {
  write_text(served_folder() + "/limit.bin", std::string(1000, 'x'));
  EXPECT_NE(reason(download(nginx_url("limit.bin"), nullptr, 999)).find("larger than the 999 bytes"),
            std::string::npos);
  EXPECT_FALSE(path_exists(target()));
  EXPECT_EQ(reason(download(nginx_url("limit.bin"), nullptr, 1000)), "");
}

struct BadAnswer {
  const char* path;
  std::uint64_t max_bytes;
  const char* reason;  // part of the failure's reason; empty where WinHTTP words it
};

TEST_F(WinHttpDownloadTest, BadAnswersFailWithAReasonAndLeaveNoFile) {
  const BadAnswer cases[] = {
      {"status/404", kNoByteLimit, "HTTP 404"},
      {"status/500", kNoByteLimit, "HTTP 500"},
      {"status/429", kNoByteLimit, "HTTP 429"},
      {"truncated/100000", kNoByteLimit, ""},
      {"reset/100000", kNoByteLimit, ""},
      {"stall/100000", kNoByteLimit, ""},
      {"trickle/100000", kNoByteLimit, ""},
      {"redirect-to?file:///etc/passwd", kNoByteLimit, ""},
      {"redirect-to?ftp://127.0.0.1/update.txt", kNoByteLimit, ""},
      {"redirect-loop", kNoByteLimit, ""},
      {"redirect/11", kNoByteLimit, ""},
      {"endless", 1 << 20, "larger than the 1048576 bytes"},
  };
  for (const BadAnswer& bad : cases) {
    const Result<void> result = download(fault_url(bad.path), nullptr, bad.max_bytes);
    EXPECT_FALSE(result) << bad.path;
    EXPECT_NE(reason(result), "") << bad.path;
    EXPECT_NE(reason(result).find(bad.reason), std::string::npos) << bad.path << ": " << reason(result);
    EXPECT_FALSE(path_exists(target())) << bad.path;
  }
}

TEST_F(WinHttpDownloadTest, SecureServerThatCannotBeTrustedGivesNothing) {
  // The system's TLS and certificate store decide: a certificate of the server's own making
  // proves nothing about who answers. (Wine ends such a connection as a failed secure channel.)
  write_text(served_folder() + "/secure.txt", "only over a trusted connection");
  const char* port = std::getenv("FRESHEN_TEST_HTTPS_PORT");
  ASSERT_NE(port, nullptr);
  const Result<void> result = download("https://127.0.0.1:" + std::string(port) + "/secure.txt");
  EXPECT_FALSE(result);
  EXPECT_NE(reason(result), "");
  EXPECT_EQ(reason(result).find("HTTP "), std::string::npos) << "no answer may be read: " << reason(result);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, OnlyHttpAndHttpsAreFetched) {
  for (const char* url : {"file:///C:/windows/win.ini", "ftp://127.0.0.1/update.txt", "no url"}) {
    EXPECT_FALSE(download(url)) << url;
    EXPECT_FALSE(path_exists(target())) << url;
  }
}

TEST_F(WinHttpDownloadTest, DeadlineEndsADownloadThatIsSlowButNeverStalls) {
  DownloadOptions options;
  options.deadline = std::chrono::seconds(3);
  // 100 bytes a second is above the stall limit: only the deadline stops it.
  const Result<void> result = download_url_to_file(fault_url("drip/100000/100"), target(), nullptr, options);
  EXPECT_NE(reason(result).find("within 3 s"), std::string::npos) << reason(result);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, FreshCopyAsksCachesForNoStoredAnswer) {
  DownloadOptions options;
  ASSERT_EQ(reason(download_url_to_file(fault_url("header/Cache-Control"), target(), nullptr, options)), "");
  EXPECT_EQ(read_text(target()), "");
  options.fresh_copy = true;
  ASSERT_EQ(reason(download_url_to_file(fault_url("header/Cache-Control"), target(), nullptr, options)), "");
  EXPECT_EQ(read_text(target()), "no-cache");
}

TEST_F(WinHttpDownloadTest, PlantedSecondNameAtTheFileIsReplacedNotWrittenThrough) {
  // A hard link is a name that another user can plant for a file outside the program folder
  // (Wine plants no symbolic links, which the same removal and CREATE_NEW also cover).
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  ASSERT_TRUE(CreateHardLinkW(system_path(target()).c_str(), system_path(outside / "victim").c_str(), nullptr));
  ASSERT_EQ(reason(download(fault_url("data/100"))), "");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  EXPECT_EQ(read_text(target()), pattern_bytes(100));
  // A failed download removes its own file, and still leaves the other name alone.
  ASSERT_TRUE(DeleteFileW(system_path(target()).c_str()));
  ASSERT_TRUE(CreateHardLinkW(system_path(target()).c_str(), system_path(outside / "victim").c_str(), nullptr));
  EXPECT_EQ(reason(download(fault_url("status/404"))), "HTTP 404");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, PartKeptByABrokenTransferIsContinuedWhileTheResourceIsTheSame) {
  // resumed.bin breaks off half way the first time it is asked for (run_with_servers).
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
  second.resume_validator = validator;
  second.observer = &observer;
  RecordingProgress progress;
  ASSERT_EQ(reason(download_url_to_file(fault_url("resumed.bin"), target(), &progress, second)), "");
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

TEST_F(WinHttpDownloadTest, AnswerThatIsWrongInItselfLeavesNoPart) {
  DownloadOptions options;
  options.keep_partial = true;
  EXPECT_EQ(reason(download_url_to_file(fault_url("status/404"), target(), nullptr, options)), "HTTP 404");
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, FollowsUpToTenRedirects) {
  ASSERT_EQ(reason(download(fault_url("redirect/10"))), "");
  EXPECT_EQ(read_text(target()), pattern_bytes(100));
}

TEST_F(WinHttpDownloadTest, TransientFailuresAreRetriedAndTheObserverSeesEveryByteInOrder) {
  for (const char* path : {"flaky/a/300000", "flaky-norange/b/300000", "fail-once/c/503/300000",
                           "fail-once/d/429/300000"}) {
    RecordingProgress progress;
    CollectingObserver observer;
    DownloadOptions options;
    options.observer = &observer;
    ASSERT_EQ(reason(download_url_to_file(fault_url(path), target(), &progress, options)), "") << path;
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

TEST_F(WinHttpDownloadTest, ClientErrorsAreNotRetried) {
  EXPECT_EQ(reason(download(fault_url("fail-once/e/404/100"))), "HTTP 404");
  // Had it been retried, the second request would have been served.
  EXPECT_EQ(reason(download(fault_url("fail-once/e/404/100"))), "");
}

TEST_F(WinHttpDownloadTest, ManyFilesShareOneConnectionAcrossThreads) {
  ASSERT_EQ(reason(download(fault_url("connections"))), "");
  const int before = std::stoi(read_text(target()));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(reason(download(fault_url("data/2000"))), "");
  std::thread next_worker([&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(reason(download(fault_url("data/2000"))), "");
  });
  next_worker.join();
  ASSERT_EQ(reason(download(fault_url("connections"))), "");
  EXPECT_EQ(std::stoi(read_text(target())), before) << "a download opened a new connection";
}

TEST_F(WinHttpDownloadTest, UserAgentNamesTheProductAndVersion) {
  ASSERT_EQ(reason(download(fault_url("agent"))), "");
  EXPECT_EQ(read_text(target()), std::string("Freshen/") + build_settings::kVersion);
}

TEST_F(WinHttpDownloadTest, ProxyFromTheEnvironmentIsUsedUnlessTheHostIsExempt) {
  // The fault server is no proxy: through it, the request line names the full URL and the
  // answer is not the file. Exempt by no_proxy, the request goes straight to nginx.
  write_text(served_folder() + "/direct.txt", "straight from nginx");
  const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(fault_port());
  _wputenv_s(L"http_proxy", proxy.c_str());
  _wputenv_s(L"no_proxy", L"localhost,127.0.0.1");
  const Result<void> exempt = download(nginx_url("direct.txt"));
  _wputenv_s(L"no_proxy", L"");
  const Result<void> proxied = download(nginx_url("direct.txt"));
  _wputenv_s(L"http_proxy", L"");
  ASSERT_EQ(reason(exempt), "");
  EXPECT_FALSE(proxied && read_text(target()) == "straight from nginx") << reason(proxied);
}

}  // namespace
