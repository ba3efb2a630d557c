#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.h"

// flock needs no write access, so a lock on the folder itself, or on a file anyone may read,
// could be held by a user who may only read the folder, keeping every update out. The lock
// file is therefore opened for writing, and only those who may write the folder may open it at
// all: it grants reading and writing to its owner, and to the group and the others only as
// far as the folder lets them write. Creating it never follows a link, and O_NONBLOCK keeps a
// FIFO planted at the name from holding the run. flock belongs to the open file: it ends with
// the process, and O_CLOEXEC keeps a launched program from inheriting it.
namespace {

mode_t lock_mode_for(const std::string& folder) {
  struct stat info {};
  mode_t mode = 0600;
  if (stat(folder.c_str(), &info) == 0) {
    if (info.st_mode & S_IWGRP) mode |= 0060;
    if (info.st_mode & S_IWOTH) mode |= 0006;
  }
  return mode;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

Result<void> FolderLock::try_acquire(const std::string& folder) {
  if (is_held()) return {};
  const std::string path =
      folder + (folder.empty() || folder.back() == '/' ? "" : "/") + kFolderLockName;
  const mode_t mode = lock_mode_for(folder);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    Error error = errno_error("inspect", path);
    close(fd);
    return error;
  }
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    close(fd);
    return Error{EPERM, "lock " + path + ": not a file of its own", FailureKind::kLocalFile};
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    if (code == EWOULDBLOCK) return Error{code, "another run is updating " + folder};
    return errno_error("lock", path, code);
  }
  // A lock file made before, or under another umask, is narrowed to the writers of the folder;
  // only its owner may, and another writer's run narrows it when it is theirs.
  if (info.st_uid == geteuid() && (info.st_mode & 07777) != mode) fchmod(fd, mode);
  handle_ = fd;
  return {};
}

void FolderLock::release() {
  if (!is_held()) return;
  close(static_cast<int>(handle_));  // closing the last descriptor drops the lock
  handle_ = kNone;
}
