#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Files too large for a delta travel as content-defined chunks: the file is cut where a rolling
// hash of the bytes just read has a given pattern, so the cuts follow the content rather than
// the offsets. An insertion or an overwrite moves or changes the chunks around it only; past
// it the cuts fall where they fell before, and those chunks are found again by their hash.
// The publisher cuts the new file and the updater its installed one with this same code, so
// both must cut identically on every system: only fixed-width integers take part.

/// No cut before this many bytes of a chunk, so that a run of cut patterns cannot make chunks
/// that cost more in list lines than they save.
inline constexpr std::size_t kChunkMinBytes = 16 << 10;
/// A chunk is cut here at the latest, so that a chunk (and its decoding) stays small whatever
/// the content, long runs of one byte included.
inline constexpr std::size_t kChunkMaxBytes = 256 << 10;
/// A cut is where these bits of the hash are all zero: 16 bits, a cut every 64 KiB on average
/// past the minimum. The high bits, because a gear hash's bit k depends only on the last k+1
/// bytes: the top ones see the whole 64-byte window.
inline constexpr std::uint64_t kChunkCutMask = std::uint64_t{0xffff} << 48;

/// The gear table: one fixed 64-bit value per byte value, drawn from splitmix64 started at a
/// fixed seed. Part of the format: changing it changes every cut.
const std::array<std::uint64_t, 256>& ChunkGearTable();

/// Cuts a stream handed over in pieces of any size into chunks, handing each chunk whole (at
/// most kChunkMaxBytes, held in memory until then) to the callback.
class ContentChunker {
 public:
  using ChunkSink = std::function<void(std::string_view chunk)>;

  explicit ContentChunker(ChunkSink on_chunk);

  void feed(const char* data, std::size_t size);
  /// Hands over the last chunk, if the stream did not end on a cut. An empty stream has no
  /// chunk.
  void finish();

 private:
  void cut();

  ChunkSink on_chunk_;
  std::string chunk_;
  std::uint64_t hash_ = 0;
};
