#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "result.h"

/// Writes all of data to fd, going on after short writes and interruptions; false on error
/// (errno tells which).
bool write_all(int fd, const void* data, std::size_t size);

/// True when path names an existing regular file (following links), not a folder.
bool is_regular_file(const std::string& path);

/// True when anything stands at path: a file, a folder, or a link (also one that leads nowhere).
bool name_is_taken(const std::string& path);

/// True when path itself is a regular file: a link to one does not count.
bool is_regular_file_here(const std::string& path);

/// Removes a file; false when it could not (also when it did not exist).
bool delete_file(const std::string& path);

/// The whole content of a file, or nothing when it cannot be read or exceeds max_bytes.
std::optional<std::string> read_file(const std::string& path, std::size_t max_bytes);

/// Replaces path with content so that a crash or a full disk leaves either the old file or
/// the new one: the content goes to a temporary file in the same folder, is flushed to disk and
/// renamed over path. An existing file's permission bits are kept. Creates no folder.
Result<void> write_file_atomically(const std::string& path, const std::string& content);

/// Where Windows will not let a file in use (a running program, a loaded library) be replaced,
/// put_file_in_place moves it aside under this prefix (the updater's own names start with
/// "freshen."); a later run removes it once nothing uses it.
inline constexpr const char* kSetAsidePrefix = "freshen.replaced-";
/// check_folder_writable's short-lived file; one that a kill left behind is removed later.
inline constexpr const char* kProbePrefix = "freshen.probe-";
/// write_file_atomically writes path + this + a random part, then renames it over path.
inline constexpr const char* kReplacementInfix = ".new-";

/// Moves a finished download over its installed file in one step, so the installed file is
/// never half-written and a running program's file can be replaced. The installed file's
/// permission bits are kept, and a new file that starts like a program ("\x7f" "ELF" or "#!")
/// is made executable. Across file systems the file is copied (and flushed) next to the target
/// first and then renamed. The downloaded file must have been flushed (FileFlusher), and the
/// rename is durable once the target's folder is flushed (flush_folders_of).
/// A file in use that cannot be replaced is moved aside into set_aside_folder (the program
/// folder, where the next run looks for it) and the download takes its place. A file in a
/// folder that is another volume's mount point is moved aside in its own folder instead, where
/// it stays until removed by hand. A refused rename is tried again for about two seconds,
/// as a virus scanner holds new files open for a moment.
Result<void> put_file_in_place(const std::string& downloaded, const std::string& target,
                               const std::string& set_aside_folder);

/// Whether this user may create files in folder (which must end in a separator or be empty):
/// a file is made there and removed again, as rights are not told reliably any other way. The
/// error says so in words a user can act on when the system refuses for lack of rights.
Result<void> check_folder_writable(const std::string& folder);
/// check_folder_writable's words for a refusal, why being the system's own text.
inline std::string folder_not_writable_message(const std::string& folder, const std::string& why) {
  return "this user may not change files in " + folder + " (" + why +
         "); run the update as a user who may, such as an administrator";
}

/// Flushes the folders that hold the paths, each once, so renames into them are durable.
void flush_folders_of(const std::vector<std::string>& paths);

/// Appends text to the file at path, creating it when missing. Never writes through a link:
/// a link, or a file that has other names as well, standing at path fails. The file's size
/// afterwards.
Result<std::uint64_t> append_to_file(const std::string& path, const std::string& text);

/// Reads the regular file at path (following links: the publisher's release folders may hold
/// them) from start to end in pieces of up to 1 MiB, handing each to consume; on_size (may be empty) learns the file's size before the first piece. The number
/// of bytes read, or why the file could not be opened or read or is not a regular file.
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

/// The names in a folder (files, folders and links alike; not "." or ".."), unsorted. Empty
/// when the folder cannot be read.
std::vector<std::string> folder_names(const std::string& folder);

/// The path with every link and "." or ".." resolved; nothing when it does not exist.
std::optional<std::string> resolved_path(const std::string& path);

/// Why the folders on the way from base to base + relative (every component but the last)
/// do not all lie inside base once links are followed; nothing when they do, or do not exist
/// yet. The last component is the file itself, which is replaced, never followed.
std::optional<std::string> folders_leave(const std::string& base, const std::string& relative);

/// What tells one state of a regular file from another without reading it: its size, times
/// of change and identity on the disk. Nothing when path is not a regular file (a link to
/// one does not count).
struct FileStamp {
  std::uint64_t size = 0;
  std::string identity;  // changes whenever the content may have changed
};
std::optional<FileStamp> file_stamp(const std::string& path);

/// Hands the file's content to consume piece by piece, like read_file_in_pieces but never
/// through a link: for the updater's own files in the program folder.
Result<void> read_file_here_in_pieces(const std::string& path,
                                      const std::function<void(const char*, std::size_t)>& consume);

/// Creates the folders on the way from base to base + relative (every component but the
/// last) that do not exist yet; check folders_leave first. A file standing where a folder must
/// be fails.
Result<void> create_folders_for(const std::string& base, const std::string& relative);

/// The size of the file at path when it is a regular file of this user's with no other name
/// (a file this program left, not one planted to be written through); nothing otherwise.
std::optional<std::uint64_t> own_file_size(const std::string& path);
