#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

/// Writes all of data to fd, going on after short writes and interruptions; false on error
/// (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);

/// True when path names an existing regular file (following links), not a folder.
bool is_regular_file(const std::string& path);

/// Removes a file; false when it could not (also when it did not exist).
bool delete_file(const std::string& path);

/// The whole content of a file, or nothing when it cannot be read or exceeds max_bytes.
std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes);

/// Replaces path with content so that a crash or a full disk leaves either the old file or
/// the new one: the content goes to a temporary file in the same folder, is flushed to disk and
/// renamed over path. An existing file's permission bits are kept. Creates no folder.
Result<void> write_file_atomically(const std::string& path, const std::string& content);

/// Moves a finished download over its installed file in one step, so the installed file is
/// never half-written and a running program's file can be replaced. The installed file's
/// permission bits are kept, and a new file that starts like a program ("\x7f" "ELF" or "#!")
/// is made executable. Across file systems the file is copied (and flushed) next to the target
/// first and then renamed. The downloaded file must have been flushed (FileFlusher), and the
/// rename is durable once the target's folder is flushed (flush_folders_of).
Result<void> put_file_in_place(const std::string& downloaded, const std::string& target);

/// Flushes the folders that hold the paths, each once, so renames into them are durable.
void flush_folders_of(const std::vector<std::string>& paths);

/// Appends text to the file at path, creating it when missing. Never writes through a link:
/// a link, or a file that has other names as well, standing at path fails. The file's size
/// afterwards.
Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text);
