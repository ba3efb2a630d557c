/*
 * Reads, replaces, appends to and inspects files through Linux system calls, handing failures back
 * as Result errors, empty optionals or false. write_file_atomically and ReplacementFile write a
 * temporary file beside the target, flush it and rename it over the target, so a reader finds the
 * old content or the new. ReplacementFile spreads this over calls in the order create, append,
 * commit. put_file_in_place moves a finished file without flushing the folder; flush_folders_of
 * does that for a list of paths.
 */
#include "file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "errno_error.h"

namespace {

// Owns one descriptor and closes it on early error returns too. A negative value owns nothing, so
// the result of a failed open can be handed in and tested afterwards.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// Gives "a/b" for "a/b/c" and "." for "c". "/c" needs its own case: cutting before the slash at
// position 0 would leave an empty path, which cannot be opened.
std::string folder_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A rename is only durable once the folder that holds the name is flushed too.
void flush_folder(const std::string& folder_path) {
  Fd folder(open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd >= 0) fsync(folder.fd);
}

// The temporary stands in the target's folder because rename cannot cross file systems. mkostemp
// replaces the six X in the buffer with characters of its choice and creates the file as 0600. On
// success the caller owns fd and must rename or delete the file.
Result<std::string> make_sibling_temporary(const std::string& path, int& fd) {
  std::string name = path + ".new-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return errno_error("create a temporary file for", path);
  return std::string(buffer.data());
}

bool looks_like_program(int fd) {
  char head[4] = {};
  ssize_t got = pread(fd, head, sizeof head, 0);
  // The literal is split because a hex escape takes in the hex digits that follow it; unsplit, the
  // E would become part of the number.
  if (got >= 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0) return true;
  return got >= 2 && head[0] == '#' && head[1] == '!';
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Leaves the rename to the caller. copy_path is filled as soon as the temporary exists, before any
// byte is copied, so after a later failure the caller knows what to delete; still empty, it means
// no file was made.
Result<void> copy_next_to(const std::string& source, const std::string& target,
                          std::string& copy_path) {
  Fd input(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", source);
  int output_fd = -1;
  auto temporary = make_sibling_temporary(target, output_fd);
  if (!temporary) return temporary.error();
  Fd output(output_fd);
  copy_path = temporary.value();
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", source);
    if (got == 0) break;
    if (!write_all(output.fd, buffer.data(), static_cast<std::size_t>(got))) {
      return errno_error("write", copy_path);
    }
  }
  if (fsync(output.fd) != 0) return errno_error("flush", copy_path);
  return {};
}

}  // namespace

// write may take fewer bytes than offered: of 100 bytes with 60 taken, the next call offers the
// last 40. On false, errno tells why, and part of the data may already be in the file.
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

// stat follows links, so a link to a regular file counts here, while is_regular_file_here examines
// the name itself and refuses that link.
bool is_regular_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool name_is_taken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool is_regular_file_here(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool delete_file(const std::string& path) { return unlink(path.c_str()) == 0; }

Result<std::string> read_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK a pipe planted at the name would wait for a writer for ever.
  Fd input(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (input.fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(input.fd, &info) != 0) return errno_error("inspect", path);
  if (S_ISDIR(info.st_mode)) return errno_error("read", path, EISDIR);
  if (!S_ISREG(info.st_mode)) return Error{EINVAL, "read " + path + ": not a regular file"};
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(input.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) return content;
    // Checked before the append, so content never grows past max_bytes. With a limit of 100000,
    // pieces of 65536 and 34464 bytes fit, and one byte more is refused.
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
    // The error is built before unlink, which may overwrite errno.
    Error error = errno_error(operation, temporary_path);
    unlink(temporary_path.c_str());
    return error;
  };
  // A link at path is replaced, never followed: its target's permissions are not ours to copy.
  struct stat existing {};
  // fchmod ignores the umask, so it is applied here by hand: a mask of 022 turns 0666 into 0644. A
  // regular file already at path keeps its own bits.
  const mode_t mode = lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                          ? (existing.st_mode & 07777)
                          : (0666 & ~current_umask());
  if (fchmod(output.fd, mode) != 0) return fail("set the permissions of");
  if (!write_all(output.fd, content.data(), content.size())) return fail("write");
  // The data must reach the disk before the rename; after a crash the name could otherwise lead to
  // content that was not yet stored.
  if (fsync(output.fd) != 0) return fail("flush");
  if (rename(temporary_path.c_str(), path.c_str()) != 0) return fail("rename");
  flush_folder(folder_of(path));
  return {};
}

// Tries it out by creating and deleting a file. The name is joined to folder without a separator,
// so folder must end in a slash; an empty one means the current folder.
Result<void> check_folder_writable(const std::string& folder) {
  std::string name = (folder.empty() ? std::string("./") : folder) + kProbePrefix + "XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    const int code = errno;
    if (code == EACCES || code == EPERM || code == EROFS) {
      return Error{code, folder_not_writable_message(folder, std::strerror(code))};
    }
    return errno_error("create a file in", folder, code);
  }
  close(fd);
  unlink(buffer.data());
  return {};
}

// Linux replaces a file that is in use like any other: the set-aside folder is never needed.
Result<void> put_file_in_place(const std::string& downloaded, const std::string& target,
                               const std::string& /*set_aside_folder*/) {
  {
    // This block settles the permissions and closes the file before the rename, so the target name
    // shows up with its final mode already set.
    Fd file(open(downloaded.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return errno_error("open", downloaded);
    struct stat downloaded_info {};
    if (fstat(file.fd, &downloaded_info) != 0) return errno_error("inspect", downloaded);
    // A second hard link shares the inode, so the fchmod below would change the mode under that
    // other name too.
    if (!S_ISREG(downloaded_info.st_mode) || downloaded_info.st_nlink != 1) {
      return Error{EPERM, "put " + downloaded + " in place: not a file of its own"};
    }
    // A link standing at the target is replaced by the file, like a file would be; it lends
    // the new file nothing, so the new file's permissions follow the rule for new files.
    struct stat existing {};
    mode_t mode = 0;
    if (lstat(target.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
      if (!S_ISREG(existing.st_mode)) {
        errno = EISDIR;
        return errno_error("replace", target);
      }
      mode = existing.st_mode & 07777;
    } else {
      // With a umask of 022 a program gets 0755 and another file 0644.
      mode = (looks_like_program(file.fd) ? 0777 : 0666) & ~current_umask();
    }
    if (fchmod(file.fd, mode) != 0) return errno_error("set the permissions of", downloaded);
  }
  if (rename(downloaded.c_str(), target.c_str()) == 0) return {};
  // EXDEV means the paths lie on different file systems. The file is then copied beside the target
  // and the copy renamed, so the target still changes in one step.
  if (errno != EXDEV) return errno_error("rename over", target);

  std::string copy_path;
  Result<void> copied = copy_next_to(downloaded, target, copy_path);
  if (copied) {
    struct stat source_info {};
    // The temporary was made as 0600, so it takes over the mode set on the downloaded file above.
    if (lstat(downloaded.c_str(), &source_info) == 0) chmod(copy_path.c_str(), source_info.st_mode & 07777);
    if (rename(copy_path.c_str(), target.c_str()) == 0) {
      unlink(downloaded.c_str());
      return {};
    }
    copied = errno_error("rename over", target);
  }
  if (!copy_path.empty()) unlink(copy_path.c_str());
  return copied;
}

// Flushes each distinct folder once: "a/x", "a/y" and "z" lead to one flush of "a" and one of ".".
void flush_folders_of(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    const std::string folder = folder_of(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const std::string& folder : folders) flush_folder(folder);
}

// Returns the size after the append, worked out from the size before it: 120 bytes and a text of
// 30 give 150.
Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text) {
  Fd file(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (file.fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return errno_error("inspect", path);
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
    return Error{EPERM, "append to " + path + ": not a file of its own"};
  }
  if (!write_all(file.fd, text.data(), text.size())) return errno_error("write", path);
  return static_cast<std::uint64_t>(info.st_size) + text.size();
}

// on_size may be empty, but consume is called untested and must be set. The returned total counts
// the bytes really read, which can differ from the size told to on_size if the file changes
// meanwhile.
Result<std::uint64_t> read_file_in_pieces(
    const std::string& path, const std::function<void(std::uint64_t)>& on_size,
    const std::function<void(const char*, std::size_t)>& consume) {
  Fd input(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return errno_error("read", path);
  struct stat info {};
  if (fstat(input.fd, &info) != 0) return errno_error("read", path);
  if (!S_ISREG(info.st_mode)) return Error{EINVAL, path + ": not a regular file"};
  if (on_size) on_size(static_cast<std::uint64_t>(info.st_size));
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  for (;;) {
    ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) return total;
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
  // Comes before temporary_ is overwritten, because the earlier temporary is deleted by the name
  // still stored there.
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

// On failure handle_ stays set, so the destructor or the next create removes the temporary. On
// success it becomes -1 and the destructor deletes nothing.
Result<void> ReplacementFile::commit() {
  const int fd = static_cast<int>(handle_);
  if (fsync(fd) != 0) return errno_error("flush", temporary_);
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return errno_error("rename over", target_);
  close(fd);
  handle_ = -1;
  flush_folder(folder_of(target_));
  return {};
}

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

std::optional<std::string> resolved_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// Returns a message for the first folder on the way that resolves to a place outside base. For
// "a/b/c" it tests "a" and "a/b" but not "c"; a folder that does not resolve is passed over. base
// must end in a slash, as it is joined directly.
std::optional<std::string> folders_leave(const std::string& base, const std::string& relative) {
  const std::optional<std::string> resolved_base = resolved_path(base);
  if (!resolved_base) return std::nullopt;
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = relative.substr(0, end);
    if (const std::optional<std::string> resolved = resolved_path(base + folder)) {
      // The added slash keeps neighbours out: with base "/opt/app", "/opt/app2" does not start
      // with "/opt/app/". The root needs its own test, as adding a slash gives "//", which no
      // resolved path here starts with.
      const bool inside = *resolved == *resolved_base ||
                          resolved->rfind(*resolved_base + "/", 0) == 0 ||
                          *resolved_base == "/";
      if (!inside) return "the folder " + folder + " leads outside the program folder";
    }
    end = relative.find('/', end + 1);
  }
  return std::nullopt;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The change time moves on every write and cannot be set back by anyone, unlike the
  // modification time; the device and inode tell a replaced file from the one before.
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.identity = std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) +
                   "." + std::to_string(info.st_ctim.tv_nsec) + ":" + std::to_string(info.st_dev) +
                   ":" + std::to_string(info.st_ino);
  return stamp;
}

Result<void> read_file_here_in_pieces(const std::string& path,
                                      const std::function<void(const char*, std::size_t)>& consume) {
  Fd input(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", path);
  posix_fadvise(input.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error("read", path);
    if (got == 0) return {};
    consume(buffer.data(), static_cast<std::size_t>(got));
  }
}

// mkdir makes one level at a time, so folders are made from the outside in: for "a/b/c" first "a",
// then "a/b". The last part is left to the caller, and folders made before a failure stay.
Result<void> create_folders_for(const std::string& base, const std::string& relative) {
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = base + relative.substr(0, end);
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return errno_error("create the folder", folder);
    // A link to a folder inside the program folder may stand here (folders_leave vets them).
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) return errno_error("inspect", folder);
    if (!S_ISDIR(info.st_mode)) {
      return Error{ENOTDIR, "create the folder " + folder + ": something else stands there"};
    }
    end = relative.find('/', end + 1);
  }
  return {};
}

// Gives a size only for a regular file with a single name that belongs to the process's effective
// user; a link gives nullopt.
std::optional<std::uint64_t> own_file_size(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      info.st_uid != geteuid()) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}
