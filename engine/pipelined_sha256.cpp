#include "pipelined_sha256.h"

#include <algorithm>
#include <cstring>
#include <system_error>

PipelinedSha256::PipelinedSha256() = default;

PipelinedSha256::~PipelinedSha256() {
  if (!hasher_.joinable()) return;
  // A download that failed needs no digest: drop what is still queued.
  chunks_.clear();
  chunks_.close();
  hasher_.join();
}

void PipelinedSha256::restart() {
  pending_.size = 0;
  // Without a thread nothing was handed over yet; otherwise the marker tells the hasher.
  if (hasher_.joinable()) chunks_.push(ChunkQueue::Chunk{});
  if (is_hashing_here_) {
    digest_.reset();
    bytes_hashed_ = 0;
  }
}

void PipelinedSha256::append(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    if (!pending_.bytes && !(pending_.bytes = chunks_.take_empty())) return;  // cannot match
    const std::size_t taken = std::min(size, kChunkBytes - pending_.size);
    std::memcpy(pending_.bytes.get() + pending_.size, data, taken);
    pending_.size += taken;
    data += taken;
    size -= taken;
    if (pending_.size == kChunkBytes) hand_over_pending();
  }
}

void PipelinedSha256::hand_over_pending() {
  if (pending_.size == 0) return;
  // The thread starts with the first full chunk: a small file is hashed in one go at the end.
  // This runs inside the download's callback, which nothing may throw through: with no thread
  // to spare, the chunks are hashed right here.
  if (!hasher_.joinable() && !is_hashing_here_) {
    try {
      hasher_ = std::thread([this] { hash_chunks(); });
    } catch (const std::system_error&) {
      is_hashing_here_ = true;
    }
  }
  if (is_hashing_here_) {
    digest_.update(pending_.bytes.get(), pending_.size);
    bytes_hashed_ += pending_.size;
    pending_.size = 0;
    return;
  }
  chunks_.push(std::move(pending_));
  pending_ = ChunkQueue::Chunk{};
}

void PipelinedSha256::hash_chunks() {
  while (std::optional<ChunkQueue::Chunk> chunk = chunks_.pop()) {
    if (!chunk->bytes) {
      digest_.reset();
      bytes_hashed_ = 0;
    } else {
      digest_.update(chunk->bytes.get(), chunk->size);
      bytes_hashed_ += chunk->size;
    }
    chunks_.give_back(std::move(chunk->bytes));
  }
}

bool PipelinedSha256::matches(std::uint64_t size, const Sha256Digest& digest) {
  if (hasher_.joinable()) {
    hand_over_pending();
    chunks_.close();
    hasher_.join();
  } else if (pending_.bytes) {
    digest_.update(pending_.bytes.get(), pending_.size);
    bytes_hashed_ += pending_.size;
  }
  std::size_t length = 0;
  const auto hash = digest_.finish(&length);
  return bytes_hashed_ == size && length == digest.size() &&
         std::equal(digest.begin(), digest.end(), hash.begin());
}
