#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "url_download.h"

/// What every download test starts from: short pauses and stalls (put back afterwards), and a
/// folder of its own to download into.
class DownloadTestBase : public ::testing::Test {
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

/// The failure's words; empty on success.
inline std::string reason(const Result<void>& result) {
  return result ? "" : result.error().message;
}
