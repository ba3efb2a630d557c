#include "program_directory.h"

#include <windows.h>

#include <string>

#include "wide_string_win32.h"

std::string running_executable_path() {
  // The path may be longer than MAX_PATH; the call cuts it to the buffer and says so only by
  // filling the buffer completely.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
  return wide_to_utf8(path);
}

std::string running_executable_folder() {
  const std::string executable = running_executable_path();
  const auto separator = executable.find_last_of("\\/");
  if (separator == std::string::npos) return {};
  return executable.substr(0, separator + 1);
}
