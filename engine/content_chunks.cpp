/*
 * Cuts a byte stream into chunks with a gear hash whose table is computed at compile time. Bytes
 * gather in chunk_ across calls of feed until a cut hands them over, so finish must follow the
 * last feed or the tail is lost.
 */
#include "content_chunks.h"

#include <utility>

namespace {

// splitmix64 (Steele, Lea and Flood, "Fast splittable pseudorandom number generators", 2014):
// a simple, well-mixed sequence, written here in full so the table never depends on a library.
constexpr std::uint64_t kGearSeed = 0x66726573682d6364;  // "fresh-cd"

constexpr std::array<std::uint64_t, 256> make_gear_table() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = kGearSeed;
  for (std::uint64_t& value : table) {
    state += 0x9e3779b97f4a7c15;
    std::uint64_t mixed = state;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111eb;
    value = mixed ^ (mixed >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGearTable = make_gear_table();

}  // namespace

const std::array<std::uint64_t, 256>& ChunkGearTable() { return kGearTable; }

ContentChunker::ContentChunker(ChunkSink on_chunk) : on_chunk_(std::move(on_chunk)) {
  chunk_.reserve(kChunkMaxBytes);
}

void ContentChunker::feed(const char* data, std::size_t size) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < size; ++i) {
    hash_ = (hash_ << 1) + kGearTable[static_cast<unsigned char>(data[i])];
    // Bytes kept from earlier calls plus those since start: with 16000 kept, the 384th new byte
    // reaches the minimum of 16384.
    const std::size_t length = chunk_.size() + (i + 1 - start);
    if ((length >= kChunkMinBytes && (hash_ & kChunkCutMask) == 0) || length == kChunkMaxBytes) {
      chunk_.append(data + start, i + 1 - start);
      start = i + 1;
      cut();
    }
  }
  chunk_.append(data + start, size - start);
}

void ContentChunker::finish() {
  if (!chunk_.empty()) cut();
}

void ContentChunker::cut() {
  // The callback sees chunk_ itself, emptied right after, so it must copy what it keeps.
  on_chunk_(chunk_);
  chunk_.clear();
  hash_ = 0;
}
