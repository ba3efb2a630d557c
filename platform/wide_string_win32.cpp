/*
 * Converts text between UTF-8 and UTF-16, puts paths into the form Windows file calls take, and
 * turns error codes into Error values. Each conversion asks the system twice, first for the length
 * and then for the text. last_windows_error reads the calling thread's last error, so it must run
 * before another Windows call can overwrite that code.
 */
#include "wide_string_win32.h"

#include <windows.h>

#include <string>

std::wstring utf8_to_wide(const std::string& text) {
  if (text.empty()) return {};
  // The length is passed explicitly, so the result counts no terminating null.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string wide_to_utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string narrow(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

std::wstring system_path(const std::string& path) {
  std::wstring wide = utf8_to_wide(path);
  for (wchar_t& character : wide) {
    if (character == L'/') character = L'\\';
  }
  // A path already in this form skips the resolving below, so a "." or ".." in it stays.
  if (wide.rfind(LR"(\\?\)", 0) == 0) return wide;
  // "\\?\" turns off the resolving of "." and ".." and of relative names, so that is done
  // first, by the same rules Windows would apply.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return {};
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // needed counts the terminating null and length does not, so length >= needed means the path
  // grew between the two calls.
  if (length == 0 || length >= needed) return {};
  full.resize(length);
  // \\server\share becomes \\?\UNC\server\share, and C:\a becomes \\?\C:\a.
  if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
  return LR"(\\?\)" + full;
}

std::string windows_error_text(unsigned long code, void* module) {
  wchar_t* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS;
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system stores a pointer to its own allocation in
  // buffer, which LocalFree must release.
  const DWORD length = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer),
                                      0, nullptr);
  std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
  if (buffer) LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied", ready to end a longer message.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return wide_to_utf8(text);
}

Error windows_error(const std::string& operation, const std::string& path, unsigned long code) {
  return Error{static_cast<int>(code), operation + " " + path + ": " + windows_error_text(code),
               FailureKind::kLocalFile};
}

Error last_windows_error(const std::string& operation, const std::string& path) {
  return windows_error(operation, path, GetLastError());
}
