// What only the libcurl download service shows; the contract that every system shares is in
// url_download_contract_test.cpp.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_servers.h"
#include "test_support.h"
#include "url_download.h"

namespace {

// Success gives an empty string, so comparing with "" both asserts success and prints the message
// when the download failed.
std::string reason(const Result<void>& result) { return result ? "" : result.error().message; }

// On Linux ru_maxrss is a high-water mark in KiB that never falls, so a difference of two readings
// shows growth past the earlier peak, not current use.
long peak_memory_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The tuning is shared by the whole process, so it is reset both before and after a test; the
// short retry pause would otherwise leak into other suites.
class CurlDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    download_tuning() = DownloadTuning{};
    download_tuning().retry_pause_ms = 10;
  }
  void TearDown() override { download_tuning() = DownloadTuning{}; }

  Result<void> download(const std::string& url) {
    return download_url_to_file(url, target(), nullptr, DownloadOptions{});
  }
  std::string target() const { return local / "download.tmp"; }

  TempFolder local;
};

TEST_F(CurlDownloadTest, LargeFileStreamsToDiskWithFlatMemory) {
  constexpr std::size_t kSize = 64 << 20;
  {
    // The inner block closes the stream, which flushes the file before it is served.
    std::ofstream out(served_folder() + "/big.pak", std::ios::binary);
    const std::string block = pattern_bytes(1 << 20);
    for (std::size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  // Both readings must come before the hash check below, which loads the whole file into memory
  // and would raise the peak itself. The bound is half the file: 64 MiB / 2 / 1024 = 32768 KiB.
  const long before_kib = peak_memory_kib();
  ASSERT_EQ(reason(download(nginx_url("big.pak"))), "");
  // The download's own buffers take a few MiB (more under the thread sanitizer's shadow
  // memory); holding the file would take all 64.
  EXPECT_LT(peak_memory_kib() - before_kib, long{kSize / 2 / 1024})
      << "the file was held in memory";
  EXPECT_EQ(sha256_hex(read_text(target())), sha256_hex(read_text(served_folder() + "/big.pak")));
}

TEST_F(CurlDownloadTest, RefusedRedirectsSayWhy) {
  // Each word must occur in the failure's message: the refused scheme, or the mention of
  // redirects.
  const std::pair<const char*, const char*> cases[] = {
      {"redirect-to?file:///etc/passwd", "file"},
      {"redirect-to?ftp://127.0.0.1/update.txt", "ftp"},
      {"redirect-loop", "redirects"},
      {"redirect/11", "redirects"},
  };
  for (const auto& [path, words] : cases) {
    const std::string why = reason(download(fault_url(path)));
    EXPECT_NE(why.find(words), std::string::npos) << path << ": " << why;
    EXPECT_FALSE(path_exists(target())) << path;
  }
}

TEST_F(CurlDownloadTest, PlantedLinkAtTheFileNameIsReplacedNotWrittenThrough) {
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  chmod((outside / "victim").c_str(), 0600);
  ASSERT_EQ(symlink((outside / "victim").c_str(), target().c_str()), 0);
  ASSERT_EQ(reason(download(fault_url("data/100"))), "");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  struct stat info {};
  ASSERT_EQ(stat((outside / "victim").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // lstat looks at the name itself; stat would follow a link and report a regular file even if the
  // link were still there.
  ASSERT_EQ(lstat(target().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(read_text(target()), pattern_bytes(100));
}

}  // namespace
