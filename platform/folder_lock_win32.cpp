#include "folder_lock.h"

#include <windows.h>

#include <sddl.h>

#include <string>

#include "wide_string_win32.h"

namespace {

// Sharing is only checked for opens that read, write or delete a file's data. The lock file's
// one explicit entry denies reading and running its data to everyone, and the entries it
// inherits from the folder decide who may write it: so only a user who may write the folder
// can open it in a way that keeps another run out. A named mutex could not do this: the first
// user to create its name, whoever it is, holds it or decides who may.
constexpr const wchar_t* kLockFileSecurity = L"D:(D;;0x21;;;WD)";  // FILE_READ_DATA|FILE_EXECUTE

HANDLE open_lock_file(const std::wstring& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockFileSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  // Not inheritable, so a launched program never holds the lock.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD code = GetLastError();
  LocalFree(descriptor);
  SetLastError(code);
  return file;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

// The file is held open with no sharing: the system lets it go when the process ends, however
// it ends. A short name, '/' or another case reach the same file, and so the same lock.
Result<void> FolderLock::try_acquire(const std::string& folder) {
  if (is_held()) return {};
  std::string base = folder;
  while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  const std::string path = (base.empty() ? std::string(".") : base) + "\\" + kFolderLockName;
  const std::wstring name = system_path(path);
  if (name.empty()) return last_windows_error("find the full path of", path);
  HANDLE file = open_lock_file(name);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return Error{static_cast<int>(code), "another run is updating " + folder};
    }
    return windows_error("open", path, code);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & not_plain) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(file);
    return Error{ERROR_ACCESS_DENIED, "lock " + path + ": not a file of its own",
                 FailureKind::kLocalFile};
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return {};
}

void FolderLock::release() {
  if (!is_held()) return;
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}
