#include "file_flusher.h"

#include <system_error>

// The queue and the thread that works through it are the same on every system; how one file
// is flushed, and which files can be flushed together, is each system's own
// (file_flusher_posix.cpp with file_flusher_linux.cpp, file_flusher_win32.cpp).

FileFlusher::~FileFlusher() { wait(); }

void FileFlusher::add(const std::string& path) {
  if (!thread_.joinable()) {
    is_finishing_ = false;
    try {
      thread_ = std::thread([this] { flush_queued(); });
    } catch (const std::system_error&) {
      // No thread to spare: flush right here instead.
      Result<void> flushed = flush_or_batch(path);
      if (!flushed && !first_error_) first_error_ = flushed.error();
      return;
    }
  }
  std::lock_guard lock(mutex_);
  queued_.push_back(path);
  changed_.notify_all();
}

void FileFlusher::flush_queued() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || is_finishing_; });
    if (queued_.empty()) return;
    const std::string path = std::move(queued_.front());
    queued_.pop_front();
    lock.unlock();
    Result<void> flushed = flush_or_batch(path);
    lock.lock();
    if (!flushed && !first_error_) first_error_ = flushed.error();
  }
}

Result<void> FileFlusher::wait() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      is_finishing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Result<void> batched = flush_batches();
  if (!batched && !first_error_) first_error_ = batched.error();
  std::optional<Error> error = std::move(first_error_);
  first_error_.reset();
  if (error) return *error;
  return {};
}
