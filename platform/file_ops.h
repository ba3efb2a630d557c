#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "file_status.h"
#include "result.h"

// Reading and writing files, a file replaced whole included. What stands at a name is in
// file_status.h, putting downloads in place in file_placement.h, folders in folder_paths.h.

/// Writes all of data to fd, going on after short writes and interruptions; false on error
/// (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);

/// Removes a file, or a link itself, never what the link leads to; false when it could not
/// (also when it did not exist).
bool delete_file(const std::string& path);

/// The whole content of a regular file (following links), or why not: the operation and the
/// system's text when it cannot be opened or read, is not a regular file, or is larger than
/// max_bytes. Never waits on a FIFO or a device at path.
Result<std::string> read_file(const std::string& path, std::size_t max_bytes);

/// Replaces path with content so that a crash or a full disk leaves either the old file or
/// the new one: the content goes to a temporary file in the same folder, is flushed to disk and
/// renamed over path. An existing file's permission bits are kept. Creates no folder.
Result<void> write_file_atomically(const std::string& path, const std::string& content);

/// write_file_atomically writes path + this + a random part, then renames it over path.
inline constexpr const char* kReplacementInfix = ".new-";

/// Appends text to the file at path, creating it when missing. Never writes through a link:
/// a link, a FIFO, a folder, or a file that has other names as well, standing at path fails
/// at once. The file's size afterwards.
Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text);

/// Reads the regular file at path (following links: the publisher's release folders may hold
/// them) from start to end in pieces of up to 1 MiB, handing each to consume; on_size (may be
/// empty) learns the file's size before the first piece. The number of bytes read, or why the file
/// could not be opened or read or is not a regular file.
Result<std::uint64_t> read_file_in_pieces(
    const std::string& path, const std::function<void(std::uint64_t)>& on_size,
    const std::function<void(const char*, std::size_t)>& consume);

/// A file that takes the place of target only once it is complete: it is written beside
/// target under a name of its own, created exclusively, then flushed and renamed over target.
/// Dropped before commit, it is removed and target stays as it was. One thread at a time.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  /// With is_private, only the owner may read the file (a secret key); otherwise anyone may.
  Result<void> create(const std::string& target, bool is_private);
  Result<void> append(const char* data, std::size_t size);
  Result<void> commit();

 private:
  void remove_temporary();

  std::string target_;
  std::string temporary_;
  std::intptr_t handle_ = -1;
};

/// Hands the file's content to consume piece by piece, like read_file_in_pieces but never
/// through a link and only from a regular file: for the updater's own files in the program
/// folder. Returns the stamp of the open file after the last byte, which vouches for exactly
/// the bytes read: a file that changed while it was read is an error.
Result<FileStamp> read_file_here_in_pieces(
    const std::string& path, const std::function<void(const char*, std::size_t)>& consume);

/// A regular file opened once, never through a link, to read ranges of it in any order: the
/// installed file whose pieces a new version reuses. One thread at a time.
class FileRangeReader {
 public:
  FileRangeReader() = default;
  ~FileRangeReader();
  FileRangeReader(const FileRangeReader&) = delete;
  FileRangeReader& operator=(const FileRangeReader&) = delete;

  Result<void> open(const std::string& path);
  /// Reads exactly size bytes from offset into out; an error when the file ends before.
  Result<void> read_at(std::uint64_t offset, char* out, std::size_t size);

 private:
  std::string path_;
  std::intptr_t handle_ = -1;
};
