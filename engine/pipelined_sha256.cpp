#include "pipelined_sha256.h"

#include <algorithm>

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
  if (hasher_.joinable()) hasher_.join();
}

void PipelinedSha256::restart() {
  pending_.clear();
  if (!hasher_.joinable()) return;  // nothing was handed over yet
  std::lock_guard lock(mutex_);
  chunks_.emplace_back();  // the marker: forget everything before it
  changed_.notify_all();
}

void PipelinedSha256::append(const unsigned char* data, std::size_t size) {
  pending_.append(reinterpret_cast<const char*>(data), size);
  if (pending_.size() >= kChunkBytes) hand_over_pending();
}

void PipelinedSha256::hand_over_pending() {
  if (pending_.empty()) return;
  // The thread starts with the first full chunk: a small file is hashed in one go at the end.
  if (!hasher_.joinable()) hasher_ = std::thread([this] { hash_chunks(); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return bytes_in_flight_ < kMaxBytesInFlight; });
  bytes_in_flight_ += pending_.size();
  chunks_.push_back(std::move(pending_));
  pending_ = std::string();
  changed_.notify_all();
}

void PipelinedSha256::hash_chunks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !chunks_.empty() || is_finished_; });
    if (chunks_.empty()) return;  // finished and nothing left
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    if (chunk.empty()) {
      digest_.reset();
      bytes_hashed_ = 0;
    } else {
      digest_.update(chunk.data(), chunk.size());
      bytes_hashed_ += chunk.size();
    }
    lock.lock();
    bytes_in_flight_ -= chunk.size();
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
  } else {
    digest_.update(pending_.data(), pending_.size());
    bytes_hashed_ = pending_.size();
  }
  std::size_t length = 0;
  const auto hash = digest_.finish(&length);
  return bytes_hashed_ == size && length == digest.size() &&
         std::equal(digest.begin(), digest.end(), hash.begin());
}
