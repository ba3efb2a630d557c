#include "folder_lock.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "wide_string_win32.h"

namespace {

// The folder as the system finally resolves it, so that a short name, a subst drive or a
// link to the same folder all lead to the same lock; the full path when it cannot be opened.
std::wstring resolved_folder(const std::wstring& path) {
  HANDLE folder =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return path;
  std::wstring final_path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(folder, final_path.data(),
                                                 static_cast<DWORD>(final_path.size()), 0);
  CloseHandle(folder);
  if (length == 0 || length >= final_path.size()) return path;
  final_path.resize(length);
  return final_path;
}

// Object names cannot hold a whole path (at most MAX_PATH, no '\'), so the name carries a
// hash of the folder's path; Windows compares paths without regard to case, and so does this.
std::wstring mutex_name_for(const std::wstring& folder) {
  std::wstring key = resolved_folder(folder);
  while (key.size() > 1 && key.back() == L'\\') key.pop_back();
  if (!key.empty()) {
    CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
  }
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 code units
  for (wchar_t unit : key) {
    hash ^= static_cast<std::uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Global\\freshen-folder-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

// A named mutex belongs to the process that holds it: the system lets it go when the process
// ends, however it ends, and the handle is not inheritable, so a launched program never holds
// it. Global names reach runs of other users and sessions on the same folder as well.
Result<void> FolderLock::try_acquire(const std::string& folder) {
  if (is_held()) return {};
  const std::wstring path = system_path(folder);
  if (path.empty()) return last_windows_error("find the full path of", folder);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name_for(path).c_str());
  if (mutex == nullptr) {
    const DWORD code = GetLastError();
    // Another user's run made it, and its rights keep us out: it is in use all the same.
    if (code == ERROR_ACCESS_DENIED)
      return Error{static_cast<int>(code), "another run is updating " + folder};
    return windows_error("lock", folder, code);
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // Abandoned: the last holder ended without letting go, and the folder is ours now.
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return {};
  }
  const DWORD code = waited == WAIT_TIMEOUT ? ERROR_LOCK_VIOLATION : GetLastError();
  CloseHandle(mutex);
  if (waited == WAIT_TIMEOUT)
    return Error{static_cast<int>(code), "another run is updating " + folder};
  return windows_error("lock", folder, code);
}

void FolderLock::release() {
  if (!is_held()) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  handle_ = kNone;
}
