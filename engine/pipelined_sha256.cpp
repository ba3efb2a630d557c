#include "pipelined_sha256.h"

#include <algorithm>
#include <cstring>

PipelinedSha256::PipelinedSha256() = default;

PipelinedSha256::~PipelinedSha256() {
  if (!hasher_.joinable()) return;
  {
    // A download that failed needs no digest: drop what is still queued.
    std::lock_guard lock(mutex_);
    chunks_.clear();
    is_finished_ = true;
  }
  changed_.notify_all();
  hasher_.join();
}

void PipelinedSha256::restart() {
  pending_.size = 0;
  if (!hasher_.joinable()) return;  // nothing was handed over yet
  std::lock_guard lock(mutex_);
  chunks_.emplace_back();  // the marker: forget everything before it
  changed_.notify_all();
}

void PipelinedSha256::append(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (!pending_.bytes && !take_pending_buffer()) return;  // out of memory: cannot match
    const std::size_t taken = std::min(size, kChunkBytes - pending_.size);
    std::memcpy(pending_.bytes.get() + pending_.size, data, taken);
    pending_.size += taken;
    data += taken;
    size -= taken;
    if (pending_.size == kChunkBytes) hand_over_pending();
  }
}

bool PipelinedSha256::take_pending_buffer() {
  std::unique_lock lock(mutex_);
  if (free_chunks_.empty() && chunks_taken_ < kMaxChunks) {
    pending_.bytes = BufferPool::take();
    if (!pending_.bytes) return false;
    ++chunks_taken_;
    return true;
  }
  changed_.wait(lock, [&] { return !free_chunks_.empty(); });
  pending_.bytes = std::move(free_chunks_.front());
  free_chunks_.pop_front();
  return true;
}

void PipelinedSha256::hand_over_pending() {
  if (pending_.size == 0) return;
  // The thread starts with the first full chunk: a small file is hashed in one go at the end.
  if (!hasher_.joinable()) hasher_ = std::thread([this] { hash_chunks(); });
  std::lock_guard lock(mutex_);
  chunks_.push_back(std::move(pending_));
  pending_ = Chunk{};
  changed_.notify_all();
}

void PipelinedSha256::hash_chunks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !chunks_.empty() || is_finished_; });
    if (chunks_.empty()) return;  // finished and nothing left
    Chunk chunk = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    if (!chunk.bytes) {
      digest_.reset();
      bytes_hashed_ = 0;
    } else {
      digest_.update(chunk.bytes.get(), chunk.size);
      bytes_hashed_ += chunk.size;
    }
    lock.lock();
    if (chunk.bytes) free_chunks_.push_back(std::move(chunk.bytes));
    changed_.notify_all();
  }
}

bool PipelinedSha256::matches(std::uint64_t size, const Sha256Digest& digest) {
  if (hasher_.joinable()) {
    hand_over_pending();
    {
      std::lock_guard lock(mutex_);
      is_finished_ = true;
    }
    changed_.notify_all();
    hasher_.join();
  } else if (pending_.bytes) {
    digest_.update(pending_.bytes.get(), pending_.size);
    bytes_hashed_ = pending_.size;
  }
  std::size_t length = 0;
  const auto hash = digest_.finish(&length);
  return bytes_hashed_ == size && length == digest.size() &&
         std::equal(digest.begin(), digest.end(), hash.begin());
}
