#include "url_download.h"

#include <sys/resource.h>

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
  ULONG progress;
  ULONG total;
};

// Records what the service reports; answers with `answer` once `stop_after` reports were made.
class RecordingCallback : public IBindStatusCallback {
 public:
  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnStartBinding(ULONG, IBinding*) override { return E_NOTIMPL; }
  HRESULT GetPriority(std::int32_t*) override { return E_NOTIMPL; }
  HRESULT OnLowResource(ULONG) override { return E_NOTIMPL; }
  HRESULT OnProgress(ULONG progress, ULONG total, ULONG, const wchar_t*) override {
    reports.push_back({progress, total});
    if (std::this_thread::get_id() != caller) wrong_thread = true;
    return reports.size() > stop_after ? answer : S_OK;
  }
  HRESULT OnStopBinding(HRESULT, const wchar_t*) override { return E_NOTIMPL; }
  HRESULT GetBindInfo(ULONG*, BINDINFO*) override { return E_NOTIMPL; }
  HRESULT OnDataAvailable(ULONG, ULONG, FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT OnObjectAvailable(const IID&, IUnknown*) override { return E_NOTIMPL; }

  std::vector<Report> reports;
  std::thread::id caller = std::this_thread::get_id();
  bool wrong_thread = false;
  std::size_t stop_after = SIZE_MAX;
  HRESULT answer = S_OK;
};

std::string expected_payload(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    download_tuning() = DownloadTuning{};
    download_tuning().retry_pause_ms = 10;
    download_tuning().stall_seconds = 2;
  }
  void TearDown() override { download_tuning() = DownloadTuning{}; }

  HRESULT download(const std::string& url, IBindStatusCallback* callback = nullptr,
                   std::uint64_t max_bytes = kNoByteLimit) {
    DownloadOptions options;
    options.max_bytes = max_bytes;
    return download_url_to_file(url.c_str(), target().c_str(), callback, options);
  }
  std::string target() const { return local / "download.tmp"; }

  TempFolder local;
};

class NginxDownloadTest : public DownloadTest {
 protected:
  TempFolder served;
  NginxServer nginx{served.path()};
};

TEST_F(NginxDownloadTest, SmallFileArrivesWholeWithFinalProgress) {
  write_text(served / "core.dll", "twelve bytes");
  RecordingCallback callback;
  ASSERT_EQ(download(nginx.base_url() + "core.dll", &callback), S_OK);
  EXPECT_EQ(read_text(target()), "twelve bytes");
  ASSERT_FALSE(callback.reports.empty());
  EXPECT_EQ(callback.reports.back().progress, 12u);
  EXPECT_EQ(callback.reports.back().total, 12u);
  EXPECT_FALSE(callback.wrong_thread);
}

TEST_F(NginxDownloadTest, ReplacesAnOlderFileOfTheSameName) {
  write_text(served / "update.txt", "new");
  write_text(target(), "an older and longer manifest");
  ASSERT_EQ(URLDownloadToFileA(nullptr, (nginx.base_url() + "update.txt").c_str(),
                               target().c_str(), 0, nullptr),
            S_OK);
  EXPECT_EQ(read_text(target()), "new");
}

TEST_F(NginxDownloadTest, LargeFileStreamsToDiskWithFlatMemory) {
  constexpr std::size_t kSize = 64 << 20;
  {
    std::ofstream out(served / "big.pak", std::ios::binary);
    const std::string block = expected_payload(1 << 20);
    for (std::size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  const long before_kib = peak_memory_kib();
  RecordingCallback callback;
  ASSERT_EQ(download(nginx.base_url() + "big.pak", &callback), S_OK);
  // The download's own buffers take a few MiB (more under the thread sanitizer's shadow
  // memory); holding the file would take all 64.
  EXPECT_LT(peak_memory_kib() - before_kib, long{kSize / 2 / 1024}) << "the file was held in memory";
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(read_text(served / "big.pak")));
  for (std::size_t i = 1; i < callback.reports.size(); ++i) {
    EXPECT_GE(callback.reports[i].progress, callback.reports[i - 1].progress);
  }
}

TEST_F(NginxDownloadTest, MissingFileFailsAndLeavesNothing) {
  EXPECT_NE(download(nginx.base_url() + "absent.dll"), S_OK);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(NginxDownloadTest, AnswerOtherThanOkFromProgressEndsTheDownload) {
  write_text(served / "main.exe", std::string(100000, 'x'));
  RecordingCallback callback;
  callback.stop_after = 0;
  callback.answer = E_ABORT;
  EXPECT_NE(download(nginx.base_url() + "main.exe", &callback), S_OK);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(NginxDownloadTest, AnswerLargerThanTheLimitFails) {
  write_text(served / "data.bin", std::string(1000, 'x'));
  EXPECT_NE(download(nginx.base_url() + "data.bin", nullptr, 999), S_OK);
  EXPECT_FALSE(path_exists(target()));
  EXPECT_EQ(download(nginx.base_url() + "data.bin", nullptr, 1000), S_OK);
}

TEST_F(NginxDownloadTest, UnreachableServerFailsQuickly) {
  const int closed_port = free_loopback_port();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_NE(download("http://127.0.0.1:" + std::to_string(closed_port) + "/update.txt"), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "a refused connection is final";
  EXPECT_FALSE(path_exists(target()));
}

class FaultDownloadTest : public DownloadTest {
 protected:
  FaultServer server;
};

struct BadAnswer {
  const char* path;
  std::uint64_t max_bytes;
};

TEST_F(FaultDownloadTest, BadAnswersFailWithinTheTimeOutsAndLeaveNoFile) {
  const BadAnswer cases[] = {
      {"status/404", kNoByteLimit},
      {"status/500", kNoByteLimit},
      {"status/429", kNoByteLimit},
      {"truncated/100000", kNoByteLimit},
      {"reset/100000", kNoByteLimit},
      {"stall/100000", kNoByteLimit},
      {"redirect-to?file:///etc/passwd", kNoByteLimit},
      {"redirect-to?ftp://127.0.0.1/update.txt", kNoByteLimit},
      {"redirect-loop", kNoByteLimit},
      {"redirect/11", kNoByteLimit},
      {"endless", 1 << 20},
  };
  for (const BadAnswer& bad : cases) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(download(server.url(bad.path), nullptr, bad.max_bytes), S_OK) << bad.path;
    // Four attempts of a two-second stall, with short pauses, is the longest case.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s) << bad.path;
    EXPECT_FALSE(path_exists(target())) << bad.path;
  }
}

TEST_F(FaultDownloadTest, ErrorPageServedWithSuccessIsADownload) {
  EXPECT_EQ(download(server.url("html")), S_OK);
  EXPECT_NE(read_text(target()).find("<html>"), std::string::npos);
}

TEST_F(FaultDownloadTest, FollowsUpToTenRedirects) {
  EXPECT_EQ(download(server.url("redirect/10")), S_OK);
  EXPECT_EQ(read_text(target()), expected_payload(100));
}

TEST_F(FaultDownloadTest, TransientFailuresAreRetriedAndResumed) {
  for (const char* path : {"flaky/a/300000", "flaky-norange/b/300000", "fail-once/c/503/300000",
                           "fail-once/d/429/300000"}) {
    RecordingCallback callback;
    ASSERT_EQ(download(server.url(path), &callback), S_OK) << path;
    EXPECT_EQ(read_text(target()), expected_payload(300000)) << path;
    for (const Report& report : callback.reports) {
      if (report.total != 0) {
        EXPECT_EQ(report.total, 300000u) << path;
      }
    }
    EXPECT_EQ(callback.reports.back().progress, 300000u) << path;
  }
}

TEST_F(FaultDownloadTest, ClientErrorsAreNotRetried) {
  EXPECT_NE(download(server.url("fail-once/e/404/100")), S_OK);
}

TEST_F(FaultDownloadTest, ManyFilesShareOneConnectionAcrossThreads) {
  // As in a run: the check worker's thread downloads first, then the install worker's.
  ASSERT_EQ(download(server.url("connections")), S_OK);
  const int before = std::stoi(read_text(target()));
  for (int i = 0; i < 25; ++i) ASSERT_EQ(download(server.url("data/2000")), S_OK);
  std::thread next_worker([&] {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(download(server.url("data/2000")), S_OK);
  });
  next_worker.join();
  ASSERT_EQ(download(server.url("connections")), S_OK);
  EXPECT_EQ(std::stoi(read_text(target())), before) << "a download opened a new connection";
}

TEST_F(FaultDownloadTest, UserAgentNamesTheProductAndVersion) {
  ASSERT_EQ(download(server.url("agent")), S_OK);
  EXPECT_EQ(read_text(target()), std::string("Freshen/") + build_settings::kVersion);
}

}  // namespace
