#include "file_flusher.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "errno_error.h"

namespace {

// File systems whose syncfs writes and flushes every file's data and size, as fdatasync does
// for one. Elsewhere (network and user-space file systems among them) each file is flushed on
// its own.
bool flushes_whole_file_system(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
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
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(fd, &info) == 0 && info.st_size < kAloneFromBytes) {
    // The first small file on a file system stays open until the batch is flushed; the
    // others only join its batch, and their file system is known by then.
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    if (batches_.contains(device)) {
      close(fd);
      return {};
    }
    if (flushes_whole_file_system(fd)) {
      batches_.emplace(device, Batch{fd, path});
      return {};
    }
  }
  const bool is_flushed = fdatasync(fd) == 0;
  const int code = errno;
  close(fd);
  if (!is_flushed) return errno_error("flush", path, code);
  return {};
}

Result<void> FileFlusher::flush_batches() {
  std::optional<Error> error;
  for (const auto& [device, batch] : batches_) {
    // Reports write-back errors on the file system since the file was opened, and earlier
    // ones that no one had been told of.
    if (syncfs(batch.fd) != 0 && !error) {
      error = errno_error("flush the file system of", batch.first_path);
    }
    close(batch.fd);
  }
  batches_.clear();
  if (error) return *error;
  return {};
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
