#include "file_hashing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "file_ops.h"
#include "publish_error.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// One line on a terminal that redraws itself; silent when standard error is not a terminal.
class ProgressLine {
 public:
  ProgressLine(const std::string& label, std::uint64_t total)
      : label_(label), total_(total), is_shown_(isatty(STDERR_FILENO) && total > (64u << 20)) {}
  void update(std::uint64_t done) {
    if (!is_shown_ || Clock::now() - last_ < std::chrono::milliseconds(200)) return;
    last_ = Clock::now();
    std::fprintf(stderr, "\r%s  %3d%%  %llu of %llu MiB", label_.c_str(),
                 static_cast<int>(done * 100 / total_), static_cast<unsigned long long>(done >> 20),
                 static_cast<unsigned long long>(total_ >> 20));
  }
  ~ProgressLine() {
    if (is_shown_) std::fprintf(stderr, "\r%s  100%%\n", label_.c_str());
  }

 private:
  std::string label_;
  std::uint64_t total_;
  bool is_shown_;
  Clock::time_point last_{};
};

PublishError io_error(const std::string& operation, const std::string& path) {
  return bad_input(operation + " " + path + ": " + std::strerror(errno));
}


// Reads path in pieces, hashing each and handing it to sink (when given).
DeclaredFile stream_file(const std::string& path, const std::string& label, int sink_fd,
                         const std::string& sink_path) {
  Fd input{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat info {};
  if (input.fd < 0 || fstat(input.fd, &info) != 0) throw io_error("read", path);
  if (!S_ISREG(info.st_mode)) throw bad_input(path + ": not a regular file");
  ProgressLine progress(label, static_cast<std::uint64_t>(info.st_size));
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  std::vector<char> buffer(1 << 20);
  DeclaredFile file;
  for (;;) {
    ssize_t got = read(input.fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw io_error("read", path);
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    if (sink_fd >= 0 && !write_all(sink_fd, buffer.data(), static_cast<std::size_t>(got))) {
      throw io_error("write", sink_path);
    }
    file.size += static_cast<std::uint64_t>(got);
    progress.update(file.size);
  }
  std::size_t length = 0;
  const auto hash = digest.finish(&length);
  std::copy_n(hash.begin(), file.sha256.size(), file.sha256.begin());
  return file;
}

}  // namespace

DeclaredFile HashFile(const std::string& path, const std::string& label) {
  return stream_file(path, label, -1, "");
}

DeclaredFile CopyFileWithHash(const std::string& source, const std::string& target,
                              const std::string& label) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(target).parent_path(), error);
  if (error) throw bad_input("create the folder of " + target + ": " + error.message());
  std::string temporary = target + ".new-XXXXXX";
  Fd output{mkostemp(temporary.data(), O_CLOEXEC)};
  if (output.fd < 0) throw io_error("create", temporary);
  try {
    DeclaredFile file = stream_file(source, label, output.fd, temporary);
    if (fchmod(output.fd, 0644) != 0 || fsync(output.fd) != 0) throw io_error("flush", temporary);
    if (rename(temporary.c_str(), target.c_str()) != 0) throw io_error("rename over", target);
    return file;
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
}
