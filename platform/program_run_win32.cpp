#include "program_run.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <memory>

#include "wide_string_win32.h"

namespace {

// One argument as the C runtime's parser reads it back whole: in quotes, with a backslash
// doubled where a quote or the closing quote follows it and each quote escaped.
std::wstring quoted(const std::wstring& argument) {
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    text.append(character == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    text += character;
  }
  text.append(backslashes * 2, L'\\');
  return text + L"\"";
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

}  // namespace

std::string find_program_on_path(const std::string& name) {
  const std::wstring wide_name = utf8_to_wide(name);
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = SearchPathW(nullptr, wide_name.c_str(), L".exe",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return {};
    if (length < found.size()) {
      found.resize(length);
      return wide_to_utf8(found);
    }
    found.resize(length);
  }
}

Result<int> run_program(const std::string& program, const std::vector<std::string>& arguments) {
  const std::wstring application = utf8_to_wide(program);
  std::wstring command_line = quoted(application);
  for (const std::string& argument : arguments)
    command_line += L" " + quoted(utf8_to_wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Its output and errors reach whoever reads ours.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &started)) {
    return last_windows_error("start", program);
  }
  const OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  if (WaitForSingleObject(started.hProcess, INFINITE) != WAIT_OBJECT_0) {
    return last_windows_error("wait for", program);
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(started.hProcess, &exit_code)) {
    return last_windows_error("wait for", program);
  }
  return static_cast<int>(exit_code);
}
