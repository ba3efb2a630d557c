/*
 * Writes a download to its file in one of two ways: directly through the page cache, or in full
 * chunks that a second thread writes with O_DIRECT. In the direct way, append fills current_,
 * hand_over_current queues it, and write_chunks writes it and returns the buffer through
 * free_chunks_. The queue, the free list and the flags around them are guarded by mutex_, and
 * changed_ announces changes in both directions. The order is open, then expect_size before any
 * append, then finish, which writes the last partial chunk.
 */
#include "download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "file_ops.h"

namespace {

bool set_direct(int fd, bool is_direct) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFL, is_direct ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

// Loops because pwrite may write less than asked. A result of 0 counts as failure, since retrying
// it could go on forever. The file position does not move, so the caller keeps track of the
// offset.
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

}  // namespace

DownloadFile::~DownloadFile() {
  // The writer uses fd_, so it must have ended before the descriptor is closed.
  stop_writer();
  if (fd_ >= 0) close(fd_);
}

Result<void> DownloadFile::open(const std::string& path) {
  path_ = path;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return Error{errno, "create " + path + ": " + std::strerror(errno)};
  return {};
}

void DownloadFile::expect_size(std::uint64_t total_bytes) {
  // A size equal to the minimum already goes direct. Later switching is ruled out because the
  // direct way starts at offset 0 with an empty chunk.
  if (is_direct_ || appended_bytes_ > 0 || total_bytes < direct_minimum_bytes_) return;
  start_direct();
}

// Writing past the cache needs buffers, offsets and lengths aligned to the device's blocks;
// the pool's buffers are.
void DownloadFile::start_direct() {
  BufferPool::Buffer first = BufferPool::take();
  if (!first || !set_direct(fd_, true)) return;
  try {
    writer_ = std::thread([this] { write_chunks(); });
  } catch (const std::system_error&) {
    // is_direct_ is still false, so append will write pieces of any size and alignment, which
    // O_DIRECT could refuse.
    set_direct(fd_, false);
    return;
  }
  current_ = Chunk{std::move(first), 0};
  chunks_taken_ = 1;
  is_direct_ = true;
}

bool DownloadFile::append(const char* data, std::size_t size) {
  if (has_failed_) return false;
  if (!is_direct_) return write_through_cache(data, size);
  appended_bytes_ += size;
  while (size > 0) {
    const std::size_t taken = std::min(size, kChunkBytes - current_.size);
    std::memcpy(current_.bytes.get() + current_.size, data, taken);
    current_.size += taken;
    data += taken;
    size -= taken;
    // Handing over as soon as the chunk is full leaves room for the next round. With 10 bytes of
    // room and 30 to append, 10 complete this chunk and 20 start the next.
    if (current_.size == kChunkBytes && !hand_over_current()) return false;
  }
  return true;
}

bool DownloadFile::write_through_cache(const char* data, std::size_t size) {
  if (!write_all(fd_, data, size)) {
    has_failed_ = true;
    return false;
  }
  appended_bytes_ += size;
  // Starts writeback a slice at a time without waiting for it to complete. With 16 KiB pieces, the
  // 512th reaches 8 MiB and triggers the first call.
  if (appended_bytes_ - written_back_bytes_ >= kWritebackSliceBytes) {
    sync_file_range(fd_, static_cast<off_t>(written_back_bytes_),
                    static_cast<off_t>(appended_bytes_ - written_back_bytes_), SYNC_FILE_RANGE_WRITE);
    written_back_bytes_ = appended_bytes_;
  }
  return true;
}

// Queues the full chunk and takes an empty one, waiting only while every chunk is taken.
bool DownloadFile::hand_over_current() {
  std::unique_lock lock(mutex_);
  queued_.push_back(std::move(current_));
  current_ = Chunk{};
  changed_.notify_all();
  if (free_chunks_.empty() && chunks_taken_ < kChunks) {
    if ((current_.bytes = BufferPool::take())) {
      ++chunks_taken_;
      return true;
    }
  }
  // Also reached when the pool has no buffer to give. The wait still ends, because the chunk just
  // queued comes back from the writer even after a failed write.
  changed_.wait(lock, [this] { return !free_chunks_.empty(); });
  current_.bytes = std::move(free_chunks_.front());
  free_chunks_.pop_front();
  return !has_failed_;
}

void DownloadFile::write_chunks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !queued_.empty() || is_stopping_; });
    if (queued_.empty()) return;
    Chunk chunk = std::move(queued_.front());
    queued_.pop_front();
    // While a chunk is being written the queue may be empty; this flag keeps wait_until_written
    // from returning too early.
    is_writing_ = true;
    const std::uint64_t offset = direct_offset_;
    // The write runs unlocked so that the downloading thread can go on queueing chunks meanwhile.
    lock.unlock();
    // After a failure the rest is dropped: the download fails anyway, and the chunks must
    // come back so that the downloading thread never waits for them in vain.
    const bool is_written = !has_failed_ && write_chunk(chunk, offset);
    lock.lock();
    if (!is_written) has_failed_ = true;
    direct_offset_ += chunk.size;
    is_writing_ = false;
    free_chunks_.push_back(std::move(chunk.bytes));
    changed_.notify_all();
  }
}

bool DownloadFile::write_chunk(const Chunk& chunk, std::uint64_t offset) {
  if (pwrite_all(fd_, chunk.bytes.get(), chunk.size, offset)) return true;
  // A file system may accept the flag and still refuse the writes: go through the cache.
  if (errno != EINVAL || !set_direct(fd_, false)) return false;
  return pwrite_all(fd_, chunk.bytes.get(), chunk.size, offset);
}

void DownloadFile::wait_until_written() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !is_writing_; });
}

void DownloadFile::stop_writer() {
  if (!writer_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock; otherwise the writer could test the flag, miss the notification and then
    // sleep through the join.
    is_stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

bool DownloadFile::restart() {
  if (is_direct_) {
    // A chunk still in flight would otherwise land at its old offset after the file had been
    // emptied.
    wait_until_written();
    std::lock_guard lock(mutex_);
    direct_offset_ = 0;
    current_.size = 0;
  }
  appended_bytes_ = 0;
  written_back_bytes_ = 0;
  // Truncating does not move the file position, and writes through the cache continue from there:
  // without the seek they would leave a gap at the start.
  return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

bool DownloadFile::finish() {
  if (is_direct_) {
    // Once the writer is joined, direct_offset_ can be read without the lock and is the end of the
    // full chunks, where the remainder belongs.
    stop_writer();  // writes everything queued first
    // The last piece is rarely a whole number of blocks: it goes through the cache.
    if (!has_failed_ && current_.size > 0 &&
        !(set_direct(fd_, false) && pwrite_all(fd_, current_.bytes.get(), current_.size, direct_offset_))) {
      has_failed_ = true;
    }
    is_direct_ = false;
  }
  return !has_failed_;
}
