#pragma once

#include <cstddef>
#include <memory>

/// Large, block-aligned buffers that downloads reuse from file to file. Fresh memory costs a
/// page fault on the first touch of every page, which on a virtual machine costs more than the
/// copy into it; a buffer given back is kept for the next taker. Any thread.
class BufferPool {
 public:
  static constexpr std::size_t kBufferBytes = 2 << 20;
  /// Fits writing past the page cache (the download sink on Linux).
  static constexpr std::size_t kAlignment = 4096;

  struct GiveBack {
    void operator()(char* buffer) const;
  };
  using Buffer = std::unique_ptr<char, GiveBack>;

  /// A buffer of kBufferBytes; empty when memory ran out.
  static Buffer take();
};
