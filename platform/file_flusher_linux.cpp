#include "file_flusher_posix.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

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

// syncfs reports write-back errors on the file system since fd was opened, and earlier ones
// that no one had been told of.
bool flush_file_system_of(int fd) { return syncfs(fd) == 0; }
