#include "file_placement.h"

#include <windows.h>

#include <string>
#include <vector>

#include "file_ops_win32.h"
#include "file_status.h"
#include "wide_string_win32.h"

namespace {

std::string with_separator(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + "\\";
}

std::string folder_of(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? "" : path.substr(0, separator + 1);
}

// A running program or a loaded library cannot be replaced or deleted, but it can be renamed:
// it is moved aside under a name of the updater's own and the download takes its place. When
// the download cannot follow, the file goes back, so that the target is not left missing; if
// even that fails, stranded names where the old file is.
DWORD replace_file_in_use(const std::wstring& downloaded, const std::string& target,
                          const std::string& set_aside_folder, std::string& stranded) {
  // A scanner may hold the download rather than the installed file: then nothing is moved.
  if (Handle download = open_handle(downloaded, DELETE, kShareAll, OPEN_EXISTING, 0); !download) {
    return GetLastError();
  }
  const std::string suffix = random_suffix();
  const std::wstring target_path = system_path(target);
  std::string aside_name = with_separator(set_aside_folder) + kSetAsidePrefix + suffix;
  if (!MoveFileExW(target_path.c_str(), system_path(aside_name).c_str(), MOVEFILE_WRITE_THROUGH)) {
    // A folder that is another volume's mount point keeps the file on its own volume.
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return GetLastError();
    aside_name = folder_of(target) + kSetAsidePrefix + suffix;
    if (!MoveFileExW(target_path.c_str(), system_path(aside_name).c_str(),
                     MOVEFILE_WRITE_THROUGH)) {
      return GetLastError();
    }
  }
  const std::wstring aside = system_path(aside_name);
  if (MoveFileExW(downloaded.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    // Gone at once when nothing uses it any more; otherwise a later run removes it, which a
    // read-only file would refuse.
    SetFileAttributesW(aside.c_str(), FILE_ATTRIBUTE_NORMAL);
    remove_file_itself(aside);
    return ERROR_SUCCESS;
  }
  const DWORD code = GetLastError();
  if (!MoveFileExW(aside.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH))
    stranded = aside_name;
  return code;
}

}  // namespace

Result<void> put_file_in_place(const std::string& downloaded, const std::string& target,
                               const std::string& set_aside_folder) {
  const std::wstring target_path = system_path(target);
  const DWORD attributes = GetFileAttributesW(target_path.c_str());
  const bool is_link = is_link_at(target_path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      !is_link) {
    return windows_error("replace", target, ERROR_DIRECTORY);
  }
  // A link at the target is replaced by the file itself, never written through; nor is a file
  // it leads to moved aside when in use.
  if (const DWORD code = is_link ? remove_file_itself(target_path) : ERROR_SUCCESS;
      code != ERROR_SUCCESS) {
    return windows_error("remove the link at", target, code);
  }
  const std::wstring from = system_path(downloaded);
  std::string stranded;
  const DWORD code = retry_while_in_use([&] {
    DWORD why = move_over_or_why(from, target_path);
    if (is_in_use(why) && GetFileAttributesW(target_path.c_str()) != INVALID_FILE_ATTRIBUTES) {
      why = replace_file_in_use(from, target, set_aside_folder, stranded);
    }
    return why;
  });
  if (code == ERROR_SUCCESS) return {};
  Error error = windows_error("rename over", target, code);
  // The record still names the old release, so the next run installs the file again.
  if (!stranded.empty() && !name_is_taken(target)) {
    error.message += "; the file in use is left as " + stranded;
  }
  return error;
}

Result<void> check_folder_writable(const std::string& folder) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string suffix = random_suffix();
    const std::wstring probe =
        system_path((folder.empty() ? std::string(".\\") : folder) + kProbePrefix + suffix);
    Handle file = open_handle(probe, GENERIC_WRITE | DELETE, 0, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE);
    if (file) return {};
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS) continue;
    if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) {
      return Error{static_cast<int>(code),
                   folder_not_writable_message(folder, windows_error_text(code))};
    }
    return windows_error("create a file in", folder, code);
  }
  return windows_error("create a file in", folder, ERROR_FILE_EXISTS);
}

// Renames made with MOVEFILE_WRITE_THROUGH are on the disk when the call returns.
void flush_folders_of(const std::vector<std::string>&) {}
