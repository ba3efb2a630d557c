#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

// A buffer for reading a file in pieces of at most 1 MiB. Most files of a program folder are
// a few kilobytes: each gets a buffer of its own size rather than a fresh megabyte, and none
// is zeroed first, since every byte used is read into it. A run that reads a thousand small
// files otherwise spends much of its time clearing and faulting in memory it never uses.
class PieceBuffer {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

  /// For a file of about file_size bytes; a file that grows meanwhile is read in more pieces.
  explicit PieceBuffer(std::uint64_t file_size)
      : size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, kMinBytes, kMaxBytes))),
        bytes_(std::make_unique_for_overwrite<char[]>(size_)) {}

  char* data() { return bytes_.get(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint64_t kMinBytes = 4096;

  std::size_t size_;
  std::unique_ptr<char[]> bytes_;
};
