/*
 * Puts a finished download over its installed file and probes whether a folder can be written to.
 * put_file_in_place first settles the permission bits on the download itself, then renames it over
 * the target, so the new file never appears with the wrong mode. Only when the two lie on
 * different file systems does it go through copy_next_to, which builds a flushed copy beside the
 * target for a second rename. Callers run flush_folders_of afterwards, since the renames here do
 * not flush the folder.
 */
#include "file_placement.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "errno_error.h"
#include "file_ops.h"
#include "file_ops_posix.h"
#include "file_placement.h"

namespace {

// pread leaves the file offset alone. A short or failed read counts as no match: a two-byte file
// holding "#!" passes, a three-byte file can never be ELF.
bool looks_like_program(int fd) {
  char head[4] = {};
  ssize_t got = pread(fd, head, sizeof head, 0);
  if (got >= 4 && std::memcmp(head,
                              "\x7f"
                              "ELF",
                              4) == 0)
    return true;
  return got >= 2 && head[0] == '#' && head[1] == '!';
}

Result<void> copy_next_to(const std::string& source, const std::string& target,
                          std::string& copy_path) {
  Fd input(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (input.fd < 0) return errno_error("open", source);
  int output_fd = -1;
  auto temporary = make_sibling_temporary(target, output_fd);
  if (!temporary) return temporary.error();
  Fd output(output_fd);
  // Set as soon as the temporary exists, so that the caller can remove it whichever later step
  // fails.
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
  // The data must be on the disk before the caller renames the copy, or a crash could leave the
  // target's name on incomplete content.
  if (fsync(output.fd) != 0) return errno_error("flush", copy_path);
  return {};
}

}  // namespace

Result<void> check_folder_writable(const std::string& folder) {
  std::string name = (folder.empty() ? std::string("./") : folder) + kProbePrefix + "XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, terminated buffer;
  // unlink later uses that same name.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    // Kept at once, as building the message may change errno.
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

// A POSIX system replaces a file that is in use like any other: the set-aside folder is never
// needed.
Result<void> put_file_in_place(const std::string& downloaded, const std::string& target,
                               const std::string& /*set_aside_folder*/) {
  {
    Fd file(open(downloaded.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) return errno_error("open", downloaded);
    struct stat downloaded_info {};
    if (fstat(file.fd, &downloaded_info) != 0) return errno_error("inspect", downloaded);
    // With a second hard link, the fchmod below would change the permissions seen under that other
    // name too.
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
      // With a umask of 022 a program gets 0755 and any other file 0644.
      mode = (looks_like_program(file.fd) ? 0777 : 0666) & ~current_umask();
    }
    if (fchmod(file.fd, mode) != 0) return errno_error("set the permissions of", downloaded);
  }
  if (rename(downloaded.c_str(), target.c_str()) == 0) return {};
  // Only EXDEV, a rename across file systems, is worth a copy; any other refusal ends here with
  // the download still at its own name.
  if (errno != EXDEV) return errno_error("rename over", target);

  std::string copy_path;
  Result<void> copied = copy_next_to(downloaded, target, copy_path);
  if (copied) {
    // The copy is a new file with a mode of its own, so it takes over the bits that fchmod gave
    // the download.
    struct stat source_info {};
    if (lstat(downloaded.c_str(), &source_info) == 0)
      chmod(copy_path.c_str(), source_info.st_mode & 07777);
    if (rename(copy_path.c_str(), target.c_str()) == 0) {
      unlink(downloaded.c_str());
      return {};
    }
    copied = errno_error("rename over", target);
  }
  // Empty when no temporary was made; otherwise the unused copy is removed and the download stays.
  if (!copy_path.empty()) unlink(copy_path.c_str());
  return copied;
}

void flush_folders_of(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const std::string& path : paths) {
    const std::string folder = folder_of(path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  }
  for (const std::string& folder : folders) flush_folder(folder);
}
