#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "result.h"

/// Flushes finished files to disk on a thread of its own while the caller goes on, so that
/// each download reaches the disk while the next one arrives and the install waits only for
/// the last. Small files are flushed together instead: what a small file's flush costs is the
/// device flush and the round trip it takes, not its data, so on a file system known to flush
/// everything on request, wait() flushes them all with one call. Owned by one thread.
class FileFlusher {
 public:
  /// Files from this size on are flushed one by one as they come.
  static constexpr std::int64_t kAloneFromBytes = 8 << 20;

  FileFlusher() = default;
  /// Waits for the files queued so far.
  ~FileFlusher();
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  /// Queues a file that is complete and will not be written again.
  void add(const std::string& path);
  /// Waits until every queued file is on the disk; the first failure, if any. The flusher
  /// can be used again afterwards.
  Result<void> wait();

 private:
  void flush_queued();
  Result<void> flush_or_batch(const std::string& path);
  Result<void> flush_batches();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  bool is_finishing_ = false;
  std::optional<Error> first_error_;
  std::thread thread_;
  // Per file system (by device number) with small files waiting to be flushed together: the
  // first of them, kept open so that the flush reports any write-back error since it was opened.
  struct Batch {
    int fd;
    std::string first_path;
  };
  std::map<std::uint64_t, Batch> batches_;
};
