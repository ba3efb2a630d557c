#include "file_flusher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

Result<void> flush_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{errno, "open " + path + ": " + std::strerror(errno)};
  const bool is_flushed = fdatasync(fd) == 0;
  const int code = errno;
  close(fd);
  if (!is_flushed) return Error{code, "flush " + path + ": " + std::strerror(code)};
  return {};
}

}  // namespace

FileFlusher::~FileFlusher() { wait(); }

void FileFlusher::add(const std::string& path) {
  if (!thread_.joinable()) {
    is_finishing_ = false;
    try {
      thread_ = std::thread([this] { flush_queued(); });
    } catch (const std::system_error&) {
      // No thread to spare: flush right here instead.
      Result<void> flushed = flush_file(path);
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
    Result<void> flushed = flush_file(path);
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
  std::optional<Error> error = std::move(first_error_);
  first_error_.reset();
  if (error) return *error;
  return {};
}
