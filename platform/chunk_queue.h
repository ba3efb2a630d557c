#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "buffer_pool.h"

/// Hands full buffers from a producing thread to one consuming thread, in order, with at most
/// max_buffers taken from the pool at once: the producer waits for an empty buffer only when
/// the consumer falls that far behind. A download streams through one (to its writer or to its
/// hasher). Thread-safe; each call says whose it is.
class ChunkQueue {
 public:
  struct Chunk {
    BufferPool::Buffer bytes;  // may be empty: a marker whose meaning the two sides agree on
    std::size_t size = 0;
  };

  explicit ChunkQueue(int max_buffers) : max_buffers_(max_buffers) {}
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  /// Producer: an empty buffer of BufferPool::kBufferBytes, waiting while all are taken;
  /// empty when memory ran out.
  BufferPool::Buffer take_empty();
  /// Producer: queues a chunk for the consumer.
  void push(Chunk chunk);
  /// Producer: drops the chunks not yet consumed.
  void clear();
  /// Producer: waits until the consumer has given back everything queued so far.
  void wait_until_consumed();
  /// Producer: no more chunks; pop returns nothing once the queue is empty.
  void close();

  /// Consumer: the next chunk, waiting for one; nothing once closed and empty.
  std::optional<Chunk> pop();
  /// Consumer: done with the last popped chunk; its buffer (if any) can be filled again.
  void give_back(BufferPool::Buffer buffer);

 private:
  const int max_buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queued_;
  std::deque<BufferPool::Buffer> empty_;
  int buffers_taken_ = 0;  // from the pool: filling, queued, being consumed or empty
  bool is_consuming_ = false;
  bool is_closed_ = false;
};
