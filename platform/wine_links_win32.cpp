#include "wine_links_win32.h"

#include <cstring>
#include <string>
#include <vector>

#include "file_ops_win32.h"
#include "file_placement.h"
#include "wide_string_win32.h"

namespace {

constexpr const wchar_t* kLongPrefix = LR"(\\?\)";

std::size_t leaf_start(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L'\\');
  return separator == std::wstring::npos ? 0 : separator + 1;
}

// The folder that holds path, without its last separator unless it is a drive's root.
std::wstring folder_of(const std::wstring& path) {
  std::wstring folder = path.substr(0, leaf_start(path));
  if (folder.size() > 1 && folder.back() == L'\\' && folder[folder.size() - 2] != L':') {
    folder.pop_back();
  }
  return folder;
}

// Wine derives this name from the Unix name of the open file with every link resolved.
std::wstring final_path_of(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    if (length == 0) return {};
    const bool is_complete = length < path.size();
    path.resize(length);
    if (is_complete) return path;
  }
}

}  // namespace

bool is_under_wine() {
  static const bool is_wine = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return is_wine;
}

bool leads_through_unix_link(HANDLE file, const std::wstring& path) {
  if (!is_under_wine()) return false;
  // A resolved name never ends in a link, so the file is path itself exactly when it bears
  // the resolved name of path's folder followed by path's own entry.
  Handle folder = open_handle(folder_of(path), FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS);
  if (!folder) return true;
  std::wstring expected = final_path_of(folder.get());
  const std::wstring reached = final_path_of(file);
  if (expected.empty() || reached.empty()) return true;
  if (expected.back() != L'\\') expected += L'\\';
  if (reached.compare(0, expected.size(), expected) != 0) return true;
  const std::wstring reached_leaf = reached.substr(expected.size());
  if (reached_leaf == path.substr(leaf_start(path))) return false;
  // Wine finds a name whatever its case, so the spelling stored in the folder decides: a link
  // "a.log" to "A.log" beside it differs from it only there.
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW(path.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  return reached_leaf != entry.cFileName;
}

DWORD remove_unix_link(const std::wstring& path) {
  if (path.rfind(kLongPrefix, 0) != 0) return ERROR_INVALID_NAME;
  // Named like check_folder_writable's file, so that one a kill leaves behind is removed later.
  const std::wstring folder = path.substr(0, leaf_start(path));
  Handle ours;
  for (int attempt = 0; attempt < 16 && !ours; ++attempt) {
    ours =
        open_handle(folder + utf8_to_wide(kProbePrefix + random_suffix()), DELETE | SYNCHRONIZE,
                    kShareAll, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!ours && GetLastError() != ERROR_FILE_EXISTS) return GetLastError();
  }
  if (!ours) return ERROR_FILE_EXISTS;
  // Renamed and deleted through its handle, it is our file that goes, whatever happens to
  // the names meanwhile.
  const std::wstring nt_name = LR"(\??\)" + path.substr(std::wcslen(kLongPrefix));
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + nt_name.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nt_name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, nt_name.data(), rename->FileNameLength);
  const DWORD code = SetFileInformationByHandle(ours.get(), FileRenameInfo, rename,
                                                static_cast<DWORD>(buffer.size()))
                         ? ERROR_SUCCESS
                         : GetLastError();
  FILE_DISPOSITION_INFO gone{TRUE};
  SetFileInformationByHandle(ours.get(), FileDispositionInfo, &gone, sizeof gone);
  return code;
}
