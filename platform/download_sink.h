#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "result.h"

/// The file that one download streams into. It is always a file of its own: whatever stood at
/// its name (a planted link, a second name of another file) is removed first, never written
/// through. Each system writes it the way that reaches its disk soonest. All calls come from the
/// downloading thread.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;

  /// Creates the file anew, removing whatever stood at the name.
  virtual Result<void> create(const std::string& path) = 0;
  /// Opens a file that an earlier download left, to append to it, when it is a regular file of
  /// this user's with no other name, smaller than below_bytes; its size then counts as
  /// appended. Fails, touching nothing, otherwise.
  virtual Result<void> open_to_continue(const std::string& path, std::uint64_t below_bytes) = 0;
  /// Announces the size of the whole answer before its first byte, where the system can make
  /// use of it. Only while nothing has been appended.
  virtual void expect_size(std::uint64_t total_bytes) = 0;
  /// Appends to the file; false once any write failed (failure() says why).
  virtual bool append(const char* data, std::size_t size) = 0;
  /// Empties the file, for a download that starts over.
  virtual bool restart() = 0;
  /// Writes everything still in memory and closes the file, keeping it: complete, or a part for
  /// a later download to continue. False when a write failed.
  virtual bool finish() = 0;
  /// Closes the file and deletes it.
  virtual void remove() = 0;
  /// Bytes appended since the last restart, also those still on their way to the disk.
  virtual std::uint64_t size() const = 0;
  /// Why a write failed, once append, restart or finish has answered false.
  virtual Error failure() const = 0;
};

/// Answers of this size or more may bypass the system's cache where that is faster (below
/// 64 MiB the cache is faster on the machines we measured: bench/README.md).
inline constexpr std::uint64_t kDirectWriteMinimumBytes = 64 << 20;

/// The sink of this system. direct_minimum_bytes is where writing past the cache starts, on
/// systems that do.
std::unique_ptr<DownloadSink> make_download_sink(
    std::uint64_t direct_minimum_bytes = kDirectWriteMinimumBytes);

/// A sink that keeps nothing: it counts what is appended and drops it, for a download whose
/// bytes only its observer needs (a check of what a server holds, which needs no copy). It has
/// no file, so create succeeds on any path and there is never a part to continue.
std::unique_ptr<DownloadSink> make_discarding_sink();
