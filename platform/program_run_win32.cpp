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

// The folders of PATH alone: SearchPathW would look in the working folder first, where a file
// of that name may be anything.
std::string find_program_on_path(const std::string& name) {
  const DWORD needed = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed == 0) return {};
  std::wstring folders(needed, L'\0');
  folders.resize(GetEnvironmentVariableW(L"PATH", folders.data(), needed));
  const std::wstring file = utf8_to_wide(name) + L".exe";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    if (end > start) {
      std::wstring candidate = folders.substr(start, end - start);
      if (candidate.back() != L'\\' && candidate.back() != L'/') candidate += L'\\';
      candidate += file;
      const DWORD attributes = GetFileAttributesW(candidate.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return wide_to_utf8(candidate);
      }
    }
    start = end + 1;
  }
  return {};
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
