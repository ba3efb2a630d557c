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
/// of change and identity on the disk, and when the stamp was taken.
struct FileStamp {
  std::uint64_t size = 0;
  std::string identity;  // changes whenever the content may have changed
  /// The later of the file's modification and change times, and the moment the stamp was
  /// taken: nanoseconds since 1970 by this system's clock.
  std::int64_t changed_at = 0;
  std::int64_t taken_at = 0;
};
/// The stamp of what stands at path now; nothing when that is not a regular file (a link to
/// one does not count).
std::optional<FileStamp> file_stamp(const std::string& path);

/// Whether a stamp cannot vouch for the content: the file changed less than two seconds
/// before the stamp was taken, within the timestamp step of some file systems (two seconds on
/// FAT), so a later write of the same size could leave every part of the stamp as it was.
bool is_racy(const FileStamp& stamp);

/// A regular file held open from before its name moves (put in place) until its stamp is
/// taken, so the stamp is of this very file, never of whatever then stands at the name.
class HeldFile {
 public:
  /// Opens path for its stamp only (never through a link), sharing it with every other use.
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  /// The open file's stamp now; nothing when it could not be opened or read.
  std::optional<FileStamp> stamp() const;

 private:
  std::intptr_t handle_;
};

/// The size of the file at path when it is a regular file of this user's with no other name
/// (a file this program left, not one planted to be written through); nothing otherwise.
std::optional<std::uint64_t> own_file_size(const std::string& path);
