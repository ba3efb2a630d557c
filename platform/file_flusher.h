#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "result.h"

/// Flushes finished files to disk on a thread of its own while the caller goes on, so that
/// each download reaches the disk while the next one arrives and the install waits only for
/// the last. Owned by one thread.
class FileFlusher {
 public:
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

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  bool is_finishing_ = false;
  std::optional<Error> first_error_;
  std::thread thread_;
};
