/*
 * Passes filled buffers from a producer to a consumer and back for reuse: take_empty, push, pop,
 * give_back. One mutex guards the state, and one condition variable serves every wait, hence
 * notify_all.
 */
#include "chunk_queue.h"

BufferPool::Buffer ChunkQueue::take_empty() {
  std::unique_lock lock(mutex_);
  if (empty_.empty() && buffers_taken_ < max_buffers_) {
    BufferPool::Buffer buffer = BufferPool::take();
    // A failed allocation is not counted, and the caller gets an empty buffer instead of waiting.
    if (buffer) ++buffers_taken_;
    return buffer;
  }
  changed_.wait(lock, [this] { return !empty_.empty(); });
  BufferPool::Buffer buffer = std::move(empty_.front());
  empty_.pop_front();
  return buffer;
}

void ChunkQueue::push(Chunk chunk) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(chunk));
  changed_.notify_all();
}

void ChunkQueue::clear() {
  std::lock_guard lock(mutex_);
  for (Chunk& chunk : queued_) {
    if (chunk.bytes) empty_.push_back(std::move(chunk.bytes));
  }
  queued_.clear();
  changed_.notify_all();
}

void ChunkQueue::wait_until_consumed() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !is_consuming_; });
}

void ChunkQueue::close() {
  std::lock_guard lock(mutex_);
  is_closed_ = true;
  changed_.notify_all();
}

std::optional<ChunkQueue::Chunk> ChunkQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queued_.empty() || is_closed_; });
  // Chunks queued before close are still handed out; only then does the consumer get nothing.
  if (queued_.empty()) return std::nullopt;
  Chunk chunk = std::move(queued_.front());
  queued_.pop_front();
  // Stays set until give_back, which must follow each pop, or wait_until_consumed never returns.
  is_consuming_ = true;
  return chunk;
}

void ChunkQueue::give_back(BufferPool::Buffer buffer) {
  std::lock_guard lock(mutex_);
  if (buffer) empty_.push_back(std::move(buffer));
  is_consuming_ = false;
  changed_.notify_all();
}
