/*
 * Counts a download's bytes and drops them, so a transfer can run through the sink interface
 * without writing a file.
 */
#include "download_sink.h"

namespace {

class DiscardingSink final : public DownloadSink {
 public:
  Result<void> create(const std::string&) override { return {}; }
  Result<void> open_to_continue(const std::string& path, std::uint64_t) override {
    // Fails for every path, since no earlier bytes were stored to build on.
    return Error{0, path + ": nothing kept to continue", FailureKind::kLocalFile};
  }
  void expect_size(std::uint64_t) override {}
  bool append(const char*, std::size_t size) override {
    appended_bytes_ += size;
    return true;
  }
  bool restart() override {
    // Sizes count from the last restart: 100 bytes, a restart, then 40 give 40.
    appended_bytes_ = 0;
    return true;
  }
  bool finish() override { return true; }
  void remove() override {}
  std::uint64_t size() const override { return appended_bytes_; }
  Error failure() const override { return Error{}; }

 private:
  std::uint64_t appended_bytes_ = 0;
};

}  // namespace

std::unique_ptr<DownloadSink> make_discarding_sink() { return std::make_unique<DiscardingSink>(); }
