/*
 * Reads a file once in pieces and returns its size and SHA-256, optionally writing the same pieces
 * to a copy. Both entry points go through stream_file, which hands each piece to the digest, then
 * to the sink, then to the progress line. CopyFileWithHash commits the copy only after the whole
 * stream succeeded, so a failed read or write throws before the target is replaced.
 */
#include "file_hashing.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "file_ops.h"
#include "publish_error.h"

namespace {

using Clock = std::chrono::steady_clock;

// One line on a terminal that redraws itself; silent when standard error is not a terminal or
// the file is too small to keep anyone waiting.
class ProgressLine {
 public:
  ProgressLine(const std::string& label, std::uint64_t total)
      : label_(label), total_(total), is_shown_(isatty(STDERR_FILENO) && total > (64u << 20)) {}
  void update(std::uint64_t done) {
    // At most one redraw every 200 ms, however small the pieces are.
    if (!is_shown_ || Clock::now() - last_ < std::chrono::milliseconds(200)) return;
    last_ = Clock::now();
    // total_ is above 64 MiB whenever this runs, so the division is never by zero; 96 of 128 MiB
    // prints 75%.
    std::fprintf(stderr, "\r%s  %3d%%  %llu of %llu MiB", label_.c_str(),
                 static_cast<int>(done * 100 / total_), static_cast<unsigned long long>(done >> 20),
                 static_cast<unsigned long long>(total_ >> 20));
  }
  ~ProgressLine() {
    if (is_shown_) std::fprintf(stderr, "\r%s  100%%\n", label_.c_str());
  }

 private:
  std::string label_;
  std::uint64_t total_;
  bool is_shown_;
  Clock::time_point last_{};
};

// Reads path in pieces, hashing each and handing it to sink (when given).
DeclaredFile stream_file(const std::string& path, const std::string& label, ReplacementFile* sink) {
  // Empty until the reader reports the file's size, which the percentage needs.
  std::optional<ProgressLine> progress;
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  std::optional<Error> sink_error;
  std::uint64_t done = 0;
  const Result<std::uint64_t> read = read_file_in_pieces(
      path, [&](std::uint64_t size) { progress.emplace(label, size); },
      [&](const char* data, std::size_t size) {
        digest.update(data, size);
        // The callback returns nothing and so cannot stop the read. The first write error is kept,
        // later pieces are hashed but no longer written, and the error is thrown once the read has
        // ended.
        if (sink && !sink_error) {
          if (Result<void> written = sink->append(data, size); !written)
            sink_error = written.error();
        }
        done += size;
        if (progress) progress->update(done);
      });
  if (!read) throw bad_input(read.error().message);
  if (sink_error) throw bad_input(sink_error->message);
  DeclaredFile file;
  file.size = read.value();
  std::size_t length = 0;
  const auto hash = digest.finish(&length);
  std::copy_n(hash.begin(), file.sha256.size(), file.sha256.begin());
  return file;
}

}  // namespace

DeclaredFile HashFile(const std::string& path, const std::string& label) {
  return stream_file(path, label, nullptr);
}

DeclaredFile CopyFileWithHash(const std::string& source, const std::string& target,
                              const std::string& label) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) throw bad_input("create the folder of " + target + ": " + error.message());
  ReplacementFile output;
  if (Result<void> created = output.create(target, false); !created) {
    throw bad_input(created.error().message);
  }
  DeclaredFile file = stream_file(source, label, &output);
  if (Result<void> committed = output.commit(); !committed)
    throw bad_input(committed.error().message);
  return file;
}
