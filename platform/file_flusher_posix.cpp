#include "file_flusher.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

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
