#include "download_sink_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "direct_io.h"
#include "errno_error.h"
#include "file_ops.h"

namespace {

bool pwrite_all(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

// Copies data into chunk, calling when_full each time the chunk holds capacity bytes (it
// empties or replaces the chunk); false as soon as when_full fails.
template <typename WhenFull>
bool fill_chunks(ChunkQueue::Chunk& chunk, std::size_t capacity, const char* data, std::size_t size,
                 WhenFull when_full) {
  while (size > 0) {
    const std::size_t taken = std::min(size, capacity - chunk.size);
    std::memcpy(chunk.bytes.get() + chunk.size, data, taken);
    chunk.size += taken;
    data += taken;
    size -= taken;
    if (chunk.size == capacity && !when_full()) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<DownloadSink> make_download_sink(std::uint64_t direct_minimum_bytes) {
  return std::make_unique<PosixDownloadSink>(direct_minimum_bytes);
}

PosixDownloadSink::~PosixDownloadSink() { close_file(); }

void PosixDownloadSink::close_file() {
  stop_writer();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void PosixDownloadSink::remove() {
  close_file();
  if (!path_.empty()) unlink(path_.c_str());
}

Result<void> PosixDownloadSink::create(const std::string& path) {
  path_ = path;
  // Whatever stands at the name goes first, a planted link included: the download is written
  // into a file of its own and never through a link to somewhere else.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno_error("remove", path);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd_ < 0) return errno_error("create", path);
  return {};
}

Result<void> PosixDownloadSink::open_to_continue(const std::string& path,
                                                 std::uint64_t below_bytes) {
  path_ = path;
  // Non-blocking, so that a FIFO planted at the name fails at once instead of waiting for a
  // reader; a regular file behaves the same either way.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno_error("open", path);
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1 ||
      info.st_uid != geteuid() || static_cast<std::uint64_t>(info.st_size) >= below_bytes ||
      lseek(fd, 0, SEEK_END) < 0) {
    close(fd);
    return Error{EPERM, "continue " + path + ": not a partial download of ours"};
  }
  fd_ = fd;
  appended_bytes_ = written_bytes_ = written_back_bytes_ = static_cast<std::uint64_t>(info.st_size);
  return {};
}

void PosixDownloadSink::fail(int code) {
  int expected = 0;
  failure_errno_.compare_exchange_strong(expected, code);
  has_failed_ = true;
}

Error PosixDownloadSink::failure() const {
  const int code = failure_errno_.load();
  return errno_error("write", path_, code != 0 ? code : EIO);
}

void PosixDownloadSink::expect_size(std::uint64_t total_bytes) {
  if (is_direct_ || appended_bytes_ > 0 || total_bytes < direct_minimum_bytes_) return;
  start_direct();
}

// Writing past the cache needs buffers, offsets and lengths aligned to the device's blocks;
// the pool's buffers are.
void PosixDownloadSink::start_direct() {
  BufferPool::Buffer first = chunks_.take_empty();
  if (!first || !set_direct_io(fd_, true)) return;
  try {
    writer_ = std::thread([this] { write_chunks(); });
  } catch (const std::system_error&) {
    set_direct_io(fd_, false);
    return;
  }
  current_ = ChunkQueue::Chunk{std::move(first), 0};
  is_direct_ = true;
}

bool PosixDownloadSink::append(const char* data, std::size_t size) {
  if (has_failed_) return false;
  if (!is_direct_) return gather(data, size);
  appended_bytes_ += size;
  return fill_chunks(current_, kChunkBytes, data, size, [this] { return hand_over_current(); });
}

bool PosixDownloadSink::gather(const char* data, std::size_t size) {
  appended_bytes_ += size;
  if (!gathered_.bytes) gathered_.bytes = BufferPool::take();
  if (!gathered_.bytes) return write_through_cache(data, size);  // no memory to gather in
  return fill_chunks(gathered_, kCacheWriteBytes, data, size, [this] { return write_gathered(); });
}

bool PosixDownloadSink::write_gathered() {
  if (!write_through_cache(gathered_.bytes.get(), gathered_.size)) return false;
  gathered_.size = 0;
  return true;
}

bool PosixDownloadSink::write_through_cache(const char* data, std::size_t size) {
  if (!write_all(fd_, data, size)) {
    fail(errno);
    return false;
  }
  written_bytes_ += size;
  if (written_bytes_ - written_back_bytes_ >= kWritebackSliceBytes) {
    start_writeback(fd_, written_back_bytes_, written_bytes_ - written_back_bytes_);
    written_back_bytes_ = written_bytes_;
  }
  return true;
}

bool PosixDownloadSink::hand_over_current() {
  chunks_.push(std::move(current_));
  current_ = ChunkQueue::Chunk{chunks_.take_empty(), 0};
  if (!current_.bytes) fail(ENOMEM);
  return !has_failed_;
}

void PosixDownloadSink::write_chunks() {
  while (std::optional<ChunkQueue::Chunk> chunk = chunks_.pop()) {
    // After a failure the rest is dropped: the download fails anyway, and the chunks must
    // come back so that the downloading thread never waits for them in vain.
    if (!has_failed_ && !write_chunk(*chunk, direct_offset_)) fail(errno);
    direct_offset_ += chunk->size;
    chunks_.give_back(std::move(chunk->bytes));
  }
}

bool PosixDownloadSink::write_chunk(const ChunkQueue::Chunk& chunk, std::uint64_t offset) {
  if (pwrite_all(fd_, chunk.bytes.get(), chunk.size, offset)) return true;
  // A file system may accept the flag and still refuse the writes: go through the cache.
  if (errno != EINVAL || !set_direct_io(fd_, false)) return false;
  return pwrite_all(fd_, chunk.bytes.get(), chunk.size, offset);
}

void PosixDownloadSink::stop_writer() {
  if (!writer_.joinable()) return;
  chunks_.close();  // the writer writes everything queued first
  writer_.join();
}

bool PosixDownloadSink::restart() {
  if (is_direct_) {
    chunks_.wait_until_consumed();
    direct_offset_ = 0;
    current_.size = 0;
  }
  appended_bytes_ = 0;
  gathered_.size = 0;
  written_bytes_ = 0;
  written_back_bytes_ = 0;
  if (ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0) return true;
  fail(errno);
  return false;
}

bool PosixDownloadSink::finish() {
  if (fd_ < 0) return !has_failed_;
  if (is_direct_) {
    stop_writer();
    // The last piece is rarely a whole number of blocks: it goes through the cache.
    if (!has_failed_ && current_.size > 0 &&
        !(set_direct_io(fd_, false) &&
          pwrite_all(fd_, current_.bytes.get(), current_.size, direct_offset_))) {
      fail(errno);
    }
    is_direct_ = false;
  } else if (!has_failed_) {
    write_gathered();
  }
  close_file();
  return !has_failed_;
}
