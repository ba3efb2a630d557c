#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "buffer_pool.h"
#include "crypto.h"
#include "url_download.h"

/// Hashes a download with SHA-256 on a thread of its own while the data streams in, so that
/// hashing and receiving share the machine's cores instead of taking turns. The downloading
/// thread hands over copies of what it wrote, in buffers reused from file to file; it waits
/// only when the hasher falls far behind. A file smaller than one chunk is hashed at the end on
/// the caller's thread, with no thread.
class PipelinedSha256 : public DownloadObserver {
 public:
  PipelinedSha256();
  ~PipelinedSha256();
  PipelinedSha256(const PipelinedSha256&) = delete;
  PipelinedSha256& operator=(const PipelinedSha256&) = delete;

  void restart() override;
  void append(const unsigned char* data, std::size_t size) override;

  /// Waits for the hasher and tells whether everything since the last restart has this size
  /// and digest. Call once, after the download has returned.
  bool matches(std::uint64_t size, const Sha256Digest& digest);

 private:
  void hash_chunks();
  void hand_over_pending();

  struct Chunk {
    BufferPool::Buffer bytes;  // none: start over
    std::size_t size = 0;
  };
  bool take_pending_buffer();

  static constexpr std::size_t kChunkBytes = BufferPool::kBufferBytes;
  static constexpr int kMaxChunks = 4;  // filling, queued and being hashed

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> chunks_;
  std::deque<BufferPool::Buffer> free_chunks_;
  int chunks_taken_ = 0;
  bool is_finished_ = false;
  std::uint64_t bytes_hashed_ = 0;  // hasher thread (if any), read after join
  StreamingDigest digest_{StreamingDigest::Kind::kSha256};  // hasher thread (if any)
  Chunk pending_;  // downloading thread
  std::thread hasher_;
};
