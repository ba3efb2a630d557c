#pragma once

#include <windows.h>

#include <string>

// Unix symbolic links as Wine shows them. Wine opens what such a link leads to, reports that
// file's attributes and identity with no reparse point (FILE_FLAG_OPEN_REPARSE_POINT changes
// nothing), hides a link that leads nowhere, and DeleteFileW removes the link's target. What
// gives a link away is the name Wine gives the open file: that of the target. A rename over
// the link replaces the link itself. Within platform/ only; on Windows, links are reparse
// points and none of this applies.

/// Whether this process runs under Wine. Any thread.
bool is_under_wine();

/// Whether file, opened by path (in the "\\?\" form of system_path), is not path itself but
/// what a Unix symbolic link standing at path leads to. Always false on Windows. True also when
/// Wine cannot say, so that the caller leaves the file alone.
bool leads_through_unix_link(HANDLE file, const std::wstring& path);

/// Removes the Unix symbolic link at path (also one that leads nowhere) itself: a new empty
/// file is renamed over it and then deleted, so the link's target is never touched. A link to
/// a folder cannot be replaced by a file and stays. ERROR_SUCCESS or why not.
DWORD remove_unix_link(const std::wstring& path);
