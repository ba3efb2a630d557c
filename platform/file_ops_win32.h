#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What file_ops_win32.cpp lends the other Windows file services (file_placement_win32.cpp,
// file_status_win32.cpp, folder_paths_win32.cpp): held handles, names of our own, and renames
// tried again while a scanner holds a file. Within platform/ only.

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
/// A handle that is closed when it goes; empty after a failed open.
using Handle = std::unique_ptr<void, HandleCloser>;

/// Lets others read, write, rename and delete a file while we hold it.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// CreateFileW, held; empty when it fails, GetLastError telling why.
Handle open_handle(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags);

/// Eight hex digits that make a name of ours unlikely to be taken.
std::string random_suffix();

/// Whether a failed call's code says that someone holds the file.
bool is_in_use(DWORD code);

/// Virus scanners and indexers open new files for a moment: a step refused because a file is
/// in use is tried again for about two seconds. step returns ERROR_SUCCESS or why it failed.
DWORD retry_while_in_use(const std::function<DWORD()>& step);

/// Renames from over to, replacing what stands there, written through to the disk (copied
/// across volumes); ERROR_SUCCESS or why it failed.
DWORD move_over_or_why(const std::wstring& from, const std::wstring& to);

/// Removes the file at path (in the form of system_path), or a link standing there itself,
/// never what a link leads to: a Unix symbolic link under Wine included, also one that leads
/// nowhere. A folder stays. ERROR_SUCCESS or why not.
DWORD remove_file_itself(const std::wstring& path);

/// Whether a link stands at path (in the form of system_path): a reparse point, or under Wine a
/// Unix symbolic link that leads to something.
bool is_link_at(const std::wstring& path);

/// Opens the name itself, never what a link there leads to; empty when that is anything but a
/// plain file.
Handle open_plain_file(const std::string& path, DWORD access, BY_HANDLE_FILE_INFORMATION& info);

/// The size that the file's information holds.
std::uint64_t size_of(const BY_HANDLE_FILE_INFORMATION& info);
