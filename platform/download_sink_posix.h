#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "chunk_queue.h"
#include "download_sink.h"

/// The download sink on POSIX systems, written the way that reaches the disk soonest.
///
/// A small or unsized answer goes through the page cache. The pieces it arrives in (16 KiB
/// from libcurl) are gathered into writes of kCacheWriteBytes, since on a virtual machine a
/// system call costs more than copying the piece; the file is handed to the disk in slices.
///
/// A very large one (announced before its first byte) bypasses the cache, where allocating
/// and writing back a gigabyte of pages costs more than the disk itself. Its bytes are gathered
/// into aligned chunks that a writer thread of its own writes straight to the disk while the
/// next chunk fills; flushing it afterwards leaves only the device's own cache to empty. Where
/// the file system refuses to bypass the cache, the file is written through it, as on systems
/// without such writes (direct_io.h).
///
/// All calls come from the downloading thread.
class PosixDownloadSink final : public DownloadSink {
 public:
  /// Answers of direct_minimum_bytes or more bypass the cache.
  explicit PosixDownloadSink(std::uint64_t direct_minimum_bytes)
      : direct_minimum_bytes_(direct_minimum_bytes) {}
  ~PosixDownloadSink() override;
  PosixDownloadSink(const PosixDownloadSink&) = delete;
  PosixDownloadSink& operator=(const PosixDownloadSink&) = delete;

  Result<void> create(const std::string& path) override;
  Result<void> open_to_continue(const std::string& path, std::uint64_t below_bytes) override;
  /// May switch the file to writing past the cache.
  void expect_size(std::uint64_t total_bytes) override;
  bool append(const char* data, std::size_t size) override;
  bool restart() override;
  bool finish() override;
  void remove() override;
  std::uint64_t size() const override { return appended_bytes_; }
  Error failure() const override;
  bool is_direct() const { return is_direct_; }

 private:
  void start_direct();
  void write_chunks();
  bool write_chunk(const ChunkQueue::Chunk& chunk, std::uint64_t offset);
  bool hand_over_current();
  void stop_writer();
  bool gather(const char* data, std::size_t size);
  bool write_gathered();
  bool write_through_cache(const char* data, std::size_t size);
  /// Keeps the first failure's errno; any thread.
  void fail(int code);
  void close_file();

  static constexpr std::size_t kChunkBytes = BufferPool::kBufferBytes;
  static constexpr int kChunks = 3;  // one filling, two on their way to the disk
  static constexpr std::uint64_t kWritebackSliceBytes = 8 << 20;
  // Small enough that the pieces are still in the core's cache when they are written.
  static constexpr std::size_t kCacheWriteBytes = 512 << 10;

  const std::uint64_t direct_minimum_bytes_;
  std::string path_;
  int fd_ = -1;
  bool is_direct_ = false;
  std::uint64_t appended_bytes_ = 0;
  std::uint64_t written_bytes_ = 0;       // through the cache: in the file so far
  std::uint64_t written_back_bytes_ = 0;  // through the cache: handed to the disk so far
  ChunkQueue::Chunk gathered_;            // through the cache: appended, not yet written
  ChunkQueue::Chunk current_;             // filling
  ChunkQueue chunks_{kChunks};            // full chunks for the writer, in file order
  // The writer's, while it runs; the downloading thread's once the queue is consumed.
  std::uint64_t direct_offset_ = 0;  // where the next chunk goes
  std::atomic<bool> has_failed_ = false;
  std::atomic<int> failure_errno_ = 0;
  std::thread writer_;
};
