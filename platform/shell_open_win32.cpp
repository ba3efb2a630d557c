#include "shell_open.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "wide_string_win32.h"

Result<void> shell_open(const std::string& path) {
  std::wstring file = utf8_to_wide(path);
  for (wchar_t& character : file) {
    if (character == L'/') character = L'\\';
  }
  // The shell runs a program directly and hands any other file to its registered opener. It
  // shows no box of its own when that fails: the caller tells the user, with the reason.
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = file.c_str();
  execute.nShow = SW_SHOW;
  if (!ShellExecuteExW(&execute)) return last_windows_error("start", path);
  return {};
}
