#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "chunk_queue.h"
#include "result.h"

/// The file that one download streams into, written the way that reaches the disk soonest.
///
/// A small or unsized answer goes through the page cache. The pieces it arrives in (16 KiB
/// from libcurl) are gathered into writes of kCacheWriteBytes, since on a virtual machine a
/// system call costs more than copying the piece; the file is handed to the disk in slices.
///
/// A very large one (announced before its first byte) bypasses the cache, where allocating
/// and writing back a gigabyte of pages costs more than the disk itself. Its bytes are gathered
/// into aligned chunks that a writer thread of its own writes straight to the disk while the
/// next chunk fills; flushing it afterwards leaves only the device's own cache to empty. Where
/// the file system refuses to bypass the cache, the file is written through it.
///
/// All calls come from the downloading thread.
class DownloadFile {
 public:
  /// Answers of direct_minimum_bytes or more bypass the cache. Below 64 MiB the cache is
  /// faster on the machines we measured (bench/README.md).
  static constexpr std::uint64_t kDirectMinimumBytes = 64 << 20;
  explicit DownloadFile(std::uint64_t direct_minimum_bytes = kDirectMinimumBytes)
      : direct_minimum_bytes_(direct_minimum_bytes) {}
  ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  /// Creates the file anew, removing whatever stood at the name; never opens through a link.
  Result<void> open(const std::string& path);
  /// Opens a file that an earlier download left, to append to it, when it is a regular file of
  /// this user's with no other name, smaller than below_bytes; its size then counts as
  /// appended. Fails (and touches nothing) otherwise.
  Result<void> open_to_continue(const std::string& path, std::uint64_t below_bytes);
  /// Announces the size of the whole answer before its first byte; may switch the file to
  /// writing past the cache. Only while nothing has been appended.
  void expect_size(std::uint64_t total_bytes);
  /// Appends to the file; false once any write failed (the error stays).
  bool append(const char* data, std::size_t size);
  /// Empties the file, for a download that starts over.
  bool restart();
  /// Writes everything still in memory; false when any write failed. The file is complete
  /// once this returns true.
  bool finish();
  /// Bytes appended since the last restart, also those still on their way to the disk.
  std::uint64_t size() const { return appended_bytes_; }
  bool is_direct() const { return is_direct_; }
  /// Why a write failed, once append, restart or finish has answered false.
  Error failure() const;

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
