#pragma once

#include <cstdint>
#include <thread>

#include "chunk_queue.h"
#include "crypto.h"
#include "url_download.h"

/// Hashes a download with SHA-256 on a thread of its own while the data streams in, so that
/// hashing and receiving share the machine's cores instead of taking turns. The downloading
/// thread hands over copies of what it wrote, in buffers reused from file to file; it waits
/// only when the hasher falls far behind. A file smaller than one chunk is hashed at the end on
/// the caller's thread, with no thread, and so is every chunk when no thread can be started.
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
  /// The bytes hashed, once matches has answered.
  std::uint64_t bytes_hashed() const { return bytes_hashed_; }

 private:
  void hash_chunks();
  void hand_over_pending();

  static constexpr std::size_t kChunkBytes = BufferPool::kBufferBytes;

  // Full chunks for the hasher; a chunk without bytes means: start over. Four buffers: one
  // filling, the rest queued or being hashed.
  ChunkQueue chunks_{4};
  std::uint64_t bytes_hashed_ = 0;  // hasher thread (if any), read after join
  StreamingDigest digest_{StreamingDigest::Kind::kSha256};  // hasher thread (if any)
  ChunkQueue::Chunk pending_;                               // downloading thread
  std::thread hasher_;
  bool is_hashing_here_ = false;  // no thread could be started; downloading thread only
};
