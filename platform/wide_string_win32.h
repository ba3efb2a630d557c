#pragma once

#include <string>

#include "result.h"

// Names are UTF-8 inside the program and UTF-16 at every Windows call, so that any file name
// works whatever the system's code page. Windows only.

/// UTF-16 of UTF-8 text; invalid sequences become U+FFFD.
std::wstring utf8_to_wide(const std::string& text);
/// UTF-8 of UTF-16 text; unpaired surrogates become U+FFFD.
std::string wide_to_utf8(const std::wstring& text);

/// The form of a path that Windows file calls take: UTF-16, '/' turned into '\', made absolute
/// and given the "\\?\" prefix, so that paths longer than 260 characters work too. Empty when
/// the path cannot be made absolute.
std::wstring system_path(const std::string& path);

/// The Error for a Windows call that failed: the operation, the path and the system's text of
/// code (a GetLastError() value), in UTF-8.
Error windows_error(const std::string& operation, const std::string& path, unsigned long code);
/// The same, with the calling thread's last error.
Error last_windows_error(const std::string& operation, const std::string& path);
/// The system's text of a GetLastError() value, in UTF-8 without a trailing line break;
/// module, when given, is asked first (WinHTTP keeps its texts in its own DLL).
std::string windows_error_text(unsigned long code, void* module = nullptr);
