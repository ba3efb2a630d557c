#include "file_flusher.h"

#include <windows.h>

#include <memory>
#include <system_error>

#include "wide_string_win32.h"

// Windows offers no flush of a whole volume to an ordinary user, so every file is flushed on
// its own (FlushFileBuffers), on the flusher's thread while the next download arrives.

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

}  // namespace

FileFlusher::~FileFlusher() { wait(); }

void FileFlusher::add(const std::string& path) {
  if (!thread_.joinable()) {
    is_finishing_ = false;
    try {
      thread_ = std::thread([this] { flush_queued(); });
    } catch (const std::system_error&) {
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

Result<void> FileFlusher::flush_or_batch(const std::string& path) {
  // Writing is needed for the flush; the download is ours and closed, so nothing else shares it.
  HANDLE opened = CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_windows_error("open", path);
  std::unique_ptr<void, HandleCloser> file(opened);
  if (!FlushFileBuffers(file.get())) return last_windows_error("flush", path);
  return {};
}

Result<void> FileFlusher::flush_batches() { return {}; }

Result<void> FileFlusher::wait() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      is_finishing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  std::optional<Error> error = std::move(first_error_);
  first_error_.reset();
  if (error) return *error;
  return {};
}
