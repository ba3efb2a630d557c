#include "file_flusher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.h"
#include "file_flusher_posix.h"

// Each file is flushed with fdatasync, which POSIX offers; small files are batched where the
// system can flush their whole file system at once (file_flusher_linux.cpp).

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
    if (!flush_file_system_of(batch.fd) && !error) {
      error = errno_error("flush the file system of", batch.first_path);
    }
    close(batch.fd);
  }
  batches_.clear();
  if (error) return *error;
  return {};
}
