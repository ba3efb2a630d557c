/*
 * Gives tests URLs on loopback servers, file cleanup, child processes and a way to reach the Unix
 * side of Wine. Ports and the server folder come from environment variables read anew at each
 * call, so the URL helpers depend on those being set first. Paths arrive as UTF-8 and are widened
 * just before a Windows call. Failures in cleanup are not reported, while the process and Unix
 * helpers tell the caller through their result or state.
 */
#include "windows_test_support.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "crypto.h"
#include "file_ops.h"
#include "program_directory.h"
#include "wide_string_win32.h"

namespace {

// An unset or empty variable records a test failure but does not stop the test: the caller gets an
// empty string, which the port functions turn into 0.
std::string environment(const char* name) {
  const std::wstring value = [&] {
    const wchar_t* found = _wgetenv(utf8_to_wide(name).c_str());
    // A null result must be caught here, since a wstring cannot be built from a null pointer.
    return found ? std::wstring(found) : std::wstring();
  }();
  if (value.empty()) ADD_FAILURE() << name << " is not set: run the test through run_with_servers";
  return wide_to_utf8(value);
}

}  // namespace

namespace {

// A link goes itself: under Wine, DeleteFileW would remove what a Unix link leads to.
void remove_entry(const std::wstring& path) {
  if (delete_file(wide_to_utf8(path))) return;
  // A read-only attribute can make the first deletion fail, so it is cleared before the second
  // try. What still remains may be a link to a folder, which RemoveDirectoryW takes away without
  // touching its target.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!delete_file(wide_to_utf8(path))) RemoveDirectoryW(path.c_str());
}

void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      // Only real folders are entered. A folder that is a reparse point goes to remove_entry, or
      // the recursion would empty the place it leads to.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        remove_tree(path);
      } else {
        remove_entry(path);
      }
    } while (FindNextFileW(search, &entry));
    // The search handle must be closed first, because it can keep the folder in use and stop its
    // removal. The folder is also empty by then, as RemoveDirectoryW requires.
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

}  // namespace

void remove_all(const std::string& path) {
  const std::wstring name = system_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // A path that does not exist is already in the wanted state, so cleanup can run before a test as
  // well as after it.
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    remove_tree(name);
  } else {
    remove_entry(name);
  }
}

std::string served_folder() { return environment("FRESHEN_TEST_SERVER_ROOT"); }
int nginx_port() { return std::atoi(environment("FRESHEN_TEST_NGINX_PORT").c_str()); }
int fault_port() { return std::atoi(environment("FRESHEN_TEST_FAULT_PORT").c_str()); }

std::string nginx_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(nginx_port()) + "/" + path;
}

std::string fault_url(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(fault_port()) + "/" + path;
}

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The pattern repeats every 251 bytes, so it does not line up with power-of-two blocks: offset 0
  // holds 0, but offset 4096 holds 4096 % 251 = 80. A swapped or repeated block therefore shows up
  // in a comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

int run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::seconds timeout) {
  std::wstring command_line = L"\"" + utf8_to_wide(program) + L"\"";
  for (const std::string& argument : arguments)
    command_line += L" \"" + utf8_to_wide(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // With no application name, Windows takes the program from the first quoted part of the command
  // line. The buffer must be writable, since CreateProcessW may change it, hence data() on a
  // non-const string.
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    return -1;
  }
  CloseHandle(process.hThread);
  DWORD exit_code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count() * 1000)) !=
      WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 1);
    // TerminateProcess only requests the end. Waiting here ensures the program has gone before the
    // caller goes on, for example to delete its files.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return -1;
  }
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hProcess);
  return static_cast<int>(exit_code);
}

RunningProgram::RunningProgram(const std::string& path, const std::vector<std::string>& arguments) {
  std::wstring command_line = L"\"" + utf8_to_wide(path) + L"\"";
  for (const std::string& argument : arguments)
    command_line += L" \"" + utf8_to_wide(argument) + L"\"";
  // For D:\t\app.exe the working folder becomes D:\t, unlike run_to_exit, where the child inherits
  // the folder of the test.
  const std::wstring folder = utf8_to_wide(path.substr(0, path.find_last_of("\\/")));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  is_started_ = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               folder.c_str(), &startup, &process) != 0;
  if (!is_started_) return;
  CloseHandle(process.hThread);
  // The process handle stays open for the object's lifetime, which also keeps Windows from giving
  // id_ to another process.
  process_ = process.hProcess;
  id_ = process.dwProcessId;
}

RunningProgram::~RunningProgram() {
  if (!is_started_) return;
  // The process is ended while its handle is still open, as end() needs it.
  end();
  CloseHandle(process_);
}

std::optional<unsigned long> RunningProgram::exit_code(std::chrono::milliseconds wait) const {
  // A wait of zero only polls. A program that never started gives nullopt too, so is_started() is
  // what tells the two cases apart.
  if (!is_started_ ||
      WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return code;
}

void RunningProgram::end() {
  if (!is_started_) return;
  // A program that has already ended keeps its own exit code; one stopped here reports 1. Calling
  // this again does no harm.
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
  WaitForSingleObject(process_, INFINITE);
}

std::string executable_beside_tests(const std::string& name) {
  return running_executable_folder() + name;
}

std::string unix_name_of(const std::string& path) {
  using UnixNameFn = char*(CDECL*)(const wchar_t*);
  // The function is looked up by name at run time because only Wine exports it; the static keeps
  // the answer for later calls.
  static const auto unix_name = reinterpret_cast<UnixNameFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unix_name) return "";
  char* name = unix_name(system_path(path).c_str());
  const std::string text = name ? name : "";
  // The name was allocated on the process heap, so it is released there, after its text has been
  // copied.
  HeapFree(GetProcessHeap(), 0, name);
  return text;
}

bool run_unix_program(const std::vector<std::string>& arguments) {
  using SpawnFn = LONG(CDECL*)(char* const*, int);
  static const auto spawn = reinterpret_cast<SpawnFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp")));
  if (!spawn || arguments.empty()) return false;
  std::vector<std::string> texts = arguments;
  std::vector<char*> pointers;
  // The pointers lead into texts, which must stay unchanged until the spawn call returns; the
  // closing null marks the end of the list.
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  // The exit code when it ran, a failure status when it could not be started.
  return spawn(pointers.data(), 1) == 0;
}

bool plant_unix_link(const std::string& link, const std::string& target) {
  // The link's own name as given: Wine would take it for a name that differs only in case.
  const std::size_t leaf = link.find_last_of("\\/") + 1;
  const std::string from = unix_name_of(target), folder = unix_name_of(link.substr(0, leaf));
  return !from.empty() && !folder.empty() &&
         run_unix_program({"ln", "-s", "--", from, folder + "/" + link.substr(leaf)});
}
