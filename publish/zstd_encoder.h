#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// The publisher's side of compressed copies and deltas: files compressed with libzstd into one
// frame that declares its content size, as the updater's decoder (platform/zstd_decoder.h)
// reads them.

/// zstd's level for what is compressed once and downloaded many times.
inline constexpr int kZstdPublishLevel = 19;
/// The level for the chunks of files too large for a delta: level 19 would take minutes on a
/// file of a gigabyte, and a release changes few of its chunks anyway.
inline constexpr int kZstdChunkLevel = 3;

struct ZstdEncodeOptions {
  /// What the file is compressed against: the whole old file for a delta (as
  /// zstd --patch-from makes it), empty for a compressed copy. Read in place for the call.
  std::string_view prefix = {};
  /// The window as a power of two; 0 leaves it to the level (2^23 at level 19 for large files,
  /// less for small ones), which every updater's decoder accepts.
  int window_log = 0;
  /// Finds matches further back than the level's tables reach: for deltas, whose matches lie
  /// anywhere in the old file.
  bool long_distance_matching = false;
};

/// Receives the frame piece by piece; an error stops the encoding with it.
using ZstdOutput = std::function<Result<void>(const char* data, std::size_t size)>;

/// Compresses the regular file at input_path (read in pieces, whatever its size) into one zstd
/// frame at kZstdPublishLevel, handed to output. The error names the file, and says why in
/// the library's words where the library refused.
Result<void> encode_zstd_file(const std::string& input_path, const ZstdEncodeOptions& options,
                              const ZstdOutput& output);

/// Text compressed into one frame (declaring its content size) at level, for small things
/// held in memory.
std::string encode_zstd_text(std::string_view text, int level = kZstdPublishLevel);

/// The one frame that bytes hold decoded, when it declares its content size, that size is at
/// most max_bytes, its window fits the updater's decoder and nothing follows it; the reason
/// otherwise.
Result<std::string> decode_zstd_text(std::string_view bytes, std::uint64_t max_bytes);
