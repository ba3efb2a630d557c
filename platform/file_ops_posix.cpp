/*
 * Reads, replaces and appends to files on POSIX systems, and defines helpers that other platform
 * code can share. The piecewise readers check the type on the open descriptor before handing bytes
 * on, and read_file_here_in_pieces also refuses content whose stamp changed during the read.
 * Replacements pass through a temporary sibling, a flush, a rename and a flush of the folder.
 * FileRangeReader needs a successful open before read_at, and ReplacementFile a successful create
 * before append and commit.
 */
#include "file_ops.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "errno_error.h"
#include "file_ops_posix.h"
#include "file_stamp_posix.h"
#include "piece_buffer.h"

// "/c" gives "/", where cutting before the slash would leave an empty path that cannot be opened.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

void flush_folder(const std::string& folder_path) {
  Fd folder(open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) fsync(folder.fd);
}

// mkostemp writes the finished name over the six X, hence the writable, zero-terminated buffer. On
// success the caller owns fd and the file, and has to rename or delete it.
Result<std::string> make_sibling_temporary(const std::string& path, int& fd) {
  std::string name = path + kReplacementInfix + "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return errno_error("create a temporary file for", path);
  return std::string(buffer.data());
}

// The first call clears the mask to learn its value, and the second puts that value back at once.
mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Goes on after a short write with the bytes left over, and repeats a call that a signal
// interrupted. After false, part of the data may already be written.
bool write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool delete_file(const std::string& path) { return unlink(path.c_str()) == 0; }

// Every open of a file that is then read or appended to is non-blocking: a FIFO or a device
// planted at the name would otherwise hold the run, and the folder lock with it, for ever. The
// descriptor's type is checked before the first read or write; for a regular file the flag
// changes nothing.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  Fd input(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(input.fd, &info) != 0) return errno_error("inspect", path);
  if (S_ISDIR(info.st_mode)) return errno_error("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) {
    return Error{EINVAL, "read " + path + ": not a regular file", FailureKind::kLocalFile};
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(input.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) return content;
    if (content.size() + static_cast<std::size_t>(got) > max_bytes) {
      return Error{EFBIG, "read " + path + ": larger than " + std::to_string(max_bytes) + " bytes"};
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

Result<void> write_file_atomically(const std::string& path, const std::string& content) {
  int fd = -1;
  auto temporary = make_sibling_temporary(path, fd);
  if (!temporary) return temporary.error();
  Fd output(fd);
  const std::string& temporary_path = temporary.value();
  auto fail = [&](const char* operation) {
    // Built first, as unlink may replace the errno it reports.
    Error error = errno_error(operation, temporary_path);
    unlink(temporary_path.c_str());
    return error;
  };
  // A link at path is replaced, never followed: its target's permissions are not ours to copy.
  struct stat existing {};
  const mode_t mode = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : (0666 & ~current_umask());
  // Done before the rename, so the new file does not appear at path with the 0600 that mkostemp
  // gave it.
  if (fchmod(output.fd, mode) != 0) return fail("set the permissions of");
  if (!write_all(output.fd, content.data(), content.size())) return fail("write");
  if (fsync(output.fd) != 0) return fail("flush");
  if (rename(temporary_path.c_str(), path.c_str()) != 0) return fail("rename");
  flush_folder(folder_of(path));
  return {};
}

Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text) {
  Fd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               0644));
  if (file.fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return errno_error("inspect", path);
  // With a second hard link the text would also turn up under the other name, so this is refused
  // before anything is written.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    return Error{EPERM, "append to " + path + ": not a file of its own", FailureKind::kLocalFile};
  }
  if (!write_all(file.fd, text.data(), text.size())) return errno_error("write", path);
  // The size was taken before the write, so the text is added: 120 bytes and 30 more give 150.
  return static_cast<std::uint64_t>(info.st_size) + text.size();
}

Result<std::uint64_t> read_file_in_pieces(
    const std::string& path, const std::function<void(std::uint64_t)>& on_size,
    const std::function<void(const char*, std::size_t)>& consume) {
  Fd input(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (input.fd < 0) return errno_error("read", path);
  struct stat info {};
  if (fstat(input.fd, &info) != 0) return errno_error("read", path);
  if (!S_ISREG(info.st_mode)) {
    return Error{EINVAL, path + ": not a regular file", FailureKind::kLocalFile};
  }
  if (on_size) on_size(static_cast<std::uint64_t>(info.st_size));
  PieceBuffer buffer(static_cast<std::uint64_t>(info.st_size));
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) return total;
    // consume must use or copy the bytes during the call, as the next read overwrites the buffer.
    consume(buffer.data(), static_cast<std::size_t>(got));
    total += static_cast<std::uint64_t>(got);
  }
}

ReplacementFile::~ReplacementFile() { remove_temporary(); }

void ReplacementFile::remove_temporary() {
  if (handle_ < 0) return;
  close(static_cast<int>(handle_));
  handle_ = -1;
  unlink(temporary_.c_str());
}

Result<void> ReplacementFile::create(const std::string& target, bool is_private) {
  // An earlier temporary is deleted by the name in temporary_, so this has to run before that name
  // changes.
  remove_temporary();
  target_ = target;
  int fd = -1;
  auto temporary = make_sibling_temporary(target, fd);
  if (!temporary) return temporary.error();
  temporary_ = temporary.value();
  handle_ = fd;
  // mkostemp made it 0600; a file for everyone gets the usual mode.
  if (!is_private && fchmod(fd, 0644) != 0) {
    Error error = errno_error("set the permissions of", temporary_);
    remove_temporary();
    return error;
  }
  return {};
}

Result<void> ReplacementFile::append(const char* data, std::size_t size) {
  if (!write_all(static_cast<int>(handle_), data, size)) return errno_error("write", temporary_);
  return {};
}

// The temporary is flushed before the rename, so its content is stored before the target name
// leads to it. A failed step leaves handle_ set, and the destructor then deletes the temporary.
Result<void> ReplacementFile::commit() {
  const int fd = static_cast<int>(handle_);
  if (fsync(fd) != 0) return errno_error("flush", temporary_);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return errno_error("rename over", target_);
  close(fd);
  handle_ = -1;
  flush_folder(folder_of(target_));
  return {};
}

Result<FileStamp> read_file_here_in_pieces(
    const std::string& path, const std::function<void(const char*, std::size_t)>& consume) {
  Fd input(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", path);
  struct stat before {};
  if (fstat(input.fd, &before) != 0) return errno_error("inspect", path);
  if (!S_ISREG(before.st_mode)) {
    return Error{EINVAL, path + ": not a regular file", FailureKind::kLocalFile};
  }
  posix_fadvise(input.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  PieceBuffer buffer(static_cast<std::uint64_t>(before.st_size));
  for (;;) {
    const ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) break;
    consume(buffer.data(), static_cast<std::size_t>(got));
  }
  struct stat after {};
  if (fstat(input.fd, &after) != 0) return errno_error("inspect", path);
  FileStamp stamp = stamp_of(after);
  // Stamps from the same descriptor, taken before the first read and after the last, must agree.
  // On a mismatch consume has already received the bytes, so the caller must discard what it made
  // of them.
  if (stamp.identity != stamp_of(before).identity) {
    return Error{EAGAIN, path + ": changed while it was read", FailureKind::kLocalFile};
  }
  return stamp;
}

FileRangeReader::~FileRangeReader() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

Result<void> FileRangeReader::open(const std::string& path) {
  path_ = path;
  // The leading colons reach the system call, which the member of the same name hides.
  Fd input(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", path);
  struct stat status {};
  if (fstat(input.fd, &status) != 0) return errno_error("inspect", path);
  if (!S_ISREG(status.st_mode)) {
    return Error{EINVAL, path + ": not a regular file", FailureKind::kLocalFile};
  }
  handle_ = input.fd;
  // handle_ owns the descriptor from here on; without this, input would close it on return.
  input.fd = -1;
  return {};
}

// Fills out completely or fails. If 10 bytes are wanted at offset 100 and pread gives 4, the next
// round asks for 6 at offset 104. pread leaves the file offset alone, so calls may come in any
// order.
Result<void> FileRangeReader::read_at(std::uint64_t offset, char* out, std::size_t size) {
  while (size > 0) {
    const ssize_t got = pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path_);
    // The end of the file sets no errno, so the error carries the code 0 and explains itself in
    // words.
    if (got == 0)
      return Error{0, path_ + ": ends before the bytes sought", FailureKind::kLocalFile};
    out += got;
    offset += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return {};
}
