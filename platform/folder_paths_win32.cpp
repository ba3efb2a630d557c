/*
 * Does the folder work through the wide Windows calls, converting names from and to UTF-8 at the
 * edges. Containment is decided on the text of resolved paths, so both sides go through the same
 * resolution before they are compared. As base and relative are joined as they stand, base must
 * end with a separator.
 */
#include "folder_paths.h"

#include <windows.h>

#include "file_ops_win32.h"
#include "wide_string_win32.h"

std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  // Past the "\\?\" prefix a doubled separator is not merged: "folder\\*" would find nothing.
  std::wstring pattern = system_path(folder);
  while (!pattern.empty() && pattern.back() == L'\\') pattern.pop_back();
  pattern += L"\\*";
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileW has already filled entry, so the first name is taken before asking for the
  // next.
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(wide_to_utf8(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

// The file system's own spelling of the path (links followed, the case as stored), so that
// two names of one folder compare equal as text.
std::optional<std::string> resolved_path(const std::string& path) {
  // Access 0 is enough to ask for the name, and without FILE_FLAG_BACKUP_SEMANTICS a folder could
  // not be opened at all.
  Handle file =
      open_handle(system_path(path), 0, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!file) return std::nullopt;
  std::wstring final_path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(),
                                                 static_cast<DWORD>(final_path.size()), 0);
  // When the buffer is too small the call returns the size it needs, so a length that does not fit
  // counts as failure too.
  if (length == 0 || length >= final_path.size()) return std::nullopt;
  final_path.resize(length);
  // The longer prefix is tested first because the shorter one matches it as well:
  // \\?\UNC\server\share becomes \\server\share, where cutting four characters would leave
  // UNC\server\share.
  if (final_path.rfind(LR"(\\?\UNC\)", 0) == 0) {
    final_path = LR"(\\)" + final_path.substr(8);
  } else if (final_path.rfind(LR"(\\?\)", 0) == 0) {
    final_path = final_path.substr(4);
  }
  return wide_to_utf8(final_path);
}

std::string temporary_files_folder() {
  wchar_t folder[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, folder);
  if (length == 0 || length > MAX_PATH + 1) return {};
  return wide_to_utf8(std::wstring(folder, length));  // with its closing backslash
}

std::optional<std::string> folders_leave(const std::string& base, const std::string& relative) {
  const std::optional<std::string> resolved_base = resolved_path(base);
  if (!resolved_base) return std::nullopt;
  const std::string inside_prefix =
      resolved_base->ends_with("\\") ? *resolved_base : *resolved_base + "\\";
  std::size_t end = relative.find_first_of("/\\");
  while (end != std::string::npos) {
    const std::string folder = relative.substr(0, end);
    if (const std::optional<std::string> resolved = resolved_path(base + folder)) {
      const bool is_inside = *resolved == *resolved_base || resolved->rfind(inside_prefix, 0) == 0;
      if (!is_inside) return "the folder " + folder + " leads outside the program folder";
    }
    end = relative.find_first_of("/\\", end + 1);
  }
  return std::nullopt;
}

Result<void> create_folders_for(const std::string& base, const std::string& relative) {
  std::size_t end = relative.find('/');
  while (end != std::string::npos) {
    const std::string folder = base + relative.substr(0, end);
    const std::wstring name = system_path(folder);
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return last_windows_error("create the folder", folder);
    }
    // A link to a folder inside the program folder may stand here (folders_leave vets them).
    const DWORD attributes = GetFileAttributesW(name.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out before that bit means anything.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return Error{ERROR_DIRECTORY,
                   "create the folder " + folder + ": something else stands there"};
    }
    end = relative.find('/', end + 1);
  }
  return {};
}
