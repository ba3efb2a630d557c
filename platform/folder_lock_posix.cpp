#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "errno_error.h"

// The lock is taken on the folder itself, so the updater keeps no lock file that a link could
// be planted under. flock belongs to the open file: it ends with the process, and O_CLOEXEC
// keeps a launched program from inheriting it. POSIX's own text lacks flock, but every Unix
// has it; the fcntl locks that POSIX has would need the folder open for writing.
FolderLock::~FolderLock() { release(); }

Result<void> FolderLock::try_acquire(const std::string& folder) {
  if (is_held()) return {};
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error("open", folder);
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    close(fd);
    if (code == EWOULDBLOCK) return Error{code, "another run is updating " + folder};
    return errno_error("lock", folder, code);
  }
  handle_ = fd;
  return {};
}

void FolderLock::release() {
  if (!is_held()) return;
  close(static_cast<int>(handle_));  // closing the last descriptor drops the lock
  handle_ = kNone;
}
