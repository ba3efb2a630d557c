#include "elevated_run.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include "program_directory.h"
#include "wide_string_win32.h"

bool can_ask_for_elevation() { return true; }

Result<int> run_this_program_elevated(const std::vector<std::string>& arguments) {
  const std::string executable = running_executable_path();
  if (executable.empty()) return last_windows_error("find", "this program");
  std::wstring parameters;
  for (const std::string& argument : arguments) {
    if (!parameters.empty()) parameters += L' ';
    parameters += utf8_to_wide(argument);
  }
  const std::wstring file = utf8_to_wide(executable);
  // "runas" is the verb behind the consent prompt; the elevated copy shows its own window.
  // No box of the shell's own when it fails: the caller tells the user, with the reason.
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"runas";
  execute.lpFile = file.c_str();
  execute.lpParameters = parameters.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute)) {
    const DWORD code = GetLastError();
    if (code == ERROR_CANCELLED) {
      return Error{kElevationDeclinedCode, "the prompt for an administrator's rights was declined"};
    }
    return windows_error("start with an administrator's rights", executable, code);
  }
  if (execute.hProcess == nullptr) {
    return Error{0, "the system started " + executable + " without a handle to wait for"};
  }
  WaitForSingleObject(execute.hProcess, INFINITE);
  DWORD exit_code = 0;
  const bool has_code = GetExitCodeProcess(execute.hProcess, &exit_code) != 0;
  const DWORD code = GetLastError();
  CloseHandle(execute.hProcess);
  if (!has_code) return windows_error("read the exit code of", executable, code);
  return static_cast<int>(exit_code);
}
