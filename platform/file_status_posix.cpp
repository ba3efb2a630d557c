/*
 * Answers what stands at a name from its metadata alone and builds the stamps by which a changed
 * file is noticed. file_stamp looks a name up afresh, while HeldFile keeps a descriptor and so
 * follows one file through renames; both end in stamp_of. Apart from is_regular_file, the checks
 * by name use lstat and so judge a link itself, not what it leads to.
 */
#include "file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "file_stamp_posix.h"

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A link that leads nowhere still counts, since lstat does not follow it. Any failed lookup, not
// just a missing name, gives false.
bool name_is_taken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> special_file_kind(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
    return std::nullopt;
  }
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  return "a device or socket";
}

bool is_regular_file_here(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

FileStamp stamp_of(const struct stat& info) {
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  // The change time moves on every write and cannot be set back by anyone, unlike the
  // modification time; the device and inode tell a replaced file from the one before.
  stamp.identity = std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + ":" +
                   std::to_string(info.st_ctim.tv_sec) + "." +
                   std::to_string(info.st_ctim.tv_nsec) + ":" + std::to_string(info.st_dev) + ":" +
                   std::to_string(info.st_ino);
  // Five seconds and 7 ns become 5'000'000'007.
  const auto nanoseconds = [](const struct timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
  };
  // A file whose modification time was set back to last year still counts as changed just now,
  // through its change time.
  stamp.changed_at = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
  // The file system's clock, which stamped the times above.
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  stamp.taken_at = nanoseconds(now);
  return stamp;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return stamp_of(info);
}

// O_NONBLOCK keeps the open from waiting for a writer when a FIFO stands there; stamp() then turns
// it down as not regular. A link makes the open fail, which leaves -1 in handle_.
HeldFile::HeldFile(const std::string& path)
    : handle_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}

HeldFile::~HeldFile() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

std::optional<FileStamp> HeldFile::stamp() const {
  struct stat info {};
  // fstat asks the descriptor, not the name, so a rename since the constructor makes no
  // difference.
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return stamp_of(info);
}

std::optional<std::uint64_t> own_file_size(const std::string& path) {
  struct stat info {};
  // The owner must be the effective user, whose rights the program acts with, and a second hard
  // link rules the file out.
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      info.st_uid != geteuid()) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}
