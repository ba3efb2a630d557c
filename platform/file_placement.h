#pragma once

#include <string>
#include <vector>

#include "result.h"

// Putting finished downloads in place of the installed files, and what that needs of the
// program folder: names to set files aside under, the right to write there, durable renames.

/// Where Windows will not let a file in use (a running program, a loaded library) be replaced,
/// put_file_in_place moves it aside under this prefix (the updater's own names start with
/// "freshen."); a later run removes it once nothing uses it.
inline constexpr const char* kSetAsidePrefix = "freshen.replaced-";
/// check_folder_writable's short-lived file, and under Wine the one that takes a Unix link's
/// name to remove the link; one that a kill left behind is removed later.
inline constexpr const char* kProbePrefix = "freshen.probe-";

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
