#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"
#include "url_download.h"

// Turning a file that the publisher compressed with zstd (a compressed copy, or a delta made
// against the old file) back into the file, with memory and output bounded whatever its bytes
// say.

/// The largest window a frame may ask for, as a power of two: 64 MiB. The decoder holds up to
/// that much (no more than the frame's declared content, when it declares it) besides its
/// fixed buffers.
inline constexpr int kZstdWindowLogMax = 26;

struct ZstdDecodeOptions {
  /// What the frame was compressed against: the old file, for a delta made like
  /// zstd --patch-from; empty for a compressed copy. Held by the caller for the call, which
  /// reads it in place.
  std::string_view prefix = {};
  /// The largest window accepted, as a power of two. zstd --patch-from gives a delta the
  /// window 2^(floor(log2(larger file)) + 1), so deltas between files below 64 MiB fit the
  /// default and those of exactly 64 MiB need 27.
  int window_log_max = kZstdWindowLogMax;
  /// Sees every byte written to the output, in order (a hasher, so that the output is checked
  /// without reading it back).
  DownloadObserver* observer = nullptr;
};

/// Decodes the one zstd frame that the regular file at input_path holds (never read through a
/// link) into a new file at output_path, written as a download is (DownloadSink): whatever
/// stood at output_path is removed first. The frame must decode to exactly declared_size
/// bytes; decoding stops as soon as it yields more. Anything else fails: input that is not a
/// zstd frame, asks for a larger window, is damaged, ends early or goes on after its frame.
/// On failure nothing is left at output_path, and the error says why, in the library's words
/// where the library refused.
Result<void> decode_zstd_file(const std::string& input_path, const std::string& output_path,
                              std::uint64_t declared_size, const ZstdDecodeOptions& options = {});

/// The same for a frame held in memory; what names it in the reasons.
Result<void> decode_zstd_frame_to_file(std::string_view frame, const std::string& what,
                                       const std::string& output_path, std::uint64_t declared_size,
                                       const ZstdDecodeOptions& options = {});

/// The same for a frame held in memory that decodes to little (a chunk of a large file): the
/// bytes it decodes to, exactly declared_size of them, or why not; what names it in the reason.
Result<std::string> decode_zstd_bytes(std::string_view frame, std::uint64_t declared_size,
                                      const std::string& what);

/// The content size that the zstd frame starting at frame_start declares in its header (a few
/// bytes suffice); nothing when frame_start is not the start of a frame or the frame does not
/// declare its size. Lets a caller refuse a frame that would decode to too much before decoding
/// any of it.
std::optional<std::uint64_t> zstd_declared_content_size(std::string_view frame_start);
