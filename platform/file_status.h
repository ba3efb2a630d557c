#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What stands at a name, learnt without reading the file: whether it is a file, and a file's
// stamp and size.

/// True when path names an existing regular file (following links), not a folder.
bool is_regular_file(const std::string& path);

/// True when anything stands at path: a file, a folder, or a link (also one that leads nowhere).
bool name_is_taken(const std::string& path);

/// What stands at path when it is something no file can be read from or appended to in
/// place ("a folder", "a FIFO", "a device or socket"); nothing when path is a regular file, a
/// link or free.
std::optional<std::string> special_file_kind(const std::string& path);

/// True when path itself is a regular file: a link to one does not count.
bool is_regular_file_here(const std::string& path);

/// What tells one state of a regular file from another without reading it: its size, times
/// of change and identity on the disk. Nothing when path is not a regular file (a link to
/// one does not count).
struct FileStamp {
  std::uint64_t size = 0;
  std::string identity;  // changes whenever the content may have changed
};
std::optional<FileStamp> file_stamp(const std::string& path);

/// The size of the file at path when it is a regular file of this user's with no other name
/// (a file this program left, not one planted to be written through); nothing otherwise.
std::optional<std::uint64_t> own_file_size(const std::string& path);
