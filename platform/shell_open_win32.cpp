#include "shell_open.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

#include "wide_string_win32.h"

bool shell_open(const std::string& path) {
  std::wstring file = utf8_to_wide(path);
  for (wchar_t& character : file) {
    if (character == L'/') character = L'\\';
  }
  // The shell runs a program directly and hands any other file to its registered opener.
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOW));
  return result > 32;
}
