#include "process_control.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <tlhelp32.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "wide_string_win32.h"

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The snapshot names only the executable's file; its full path comes from the process itself
// when we may ask it.
std::string full_image_path(DWORD process_id) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return {};
  path.resize(length);
  return wide_to_utf8(path);
}

char upper_ascii(char character) {
  return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A')
                                              : character;
}

}  // namespace

// The file systems compare names without case; ASCII letters are what program names use.
bool is_same_program_name(const std::string& first, const std::string& second) {
  return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                    [](char a, char b) { return upper_ascii(a) == upper_ascii(b); });
}

std::vector<ProcessEntry> list_running_processes() {
  std::vector<ProcessEntry> processes;
  HANDLE snapshot_handle = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot_handle == INVALID_HANDLE_VALUE) return processes;
  Handle snapshot(snapshot_handle);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL has_entry = Process32FirstW(snapshot.get(), &entry); has_entry;
       has_entry = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0) continue;  // the idle process
    std::string image_name = full_image_path(entry.th32ProcessID);
    if (image_name.empty()) image_name = wide_to_utf8(entry.szExeFile);
    if (image_name.empty()) continue;
    // Only Linux looks for a script among a process's arguments.
    processes.push_back({static_cast<int>(entry.th32ProcessID), std::move(image_name), {}});
  }
  return processes;
}

namespace {

// Each process we ended, held open so that its handle keeps meaning that process.
std::mutex ended_mutex;
std::vector<Handle> ended_processes;

}  // namespace

bool request_process_end(int process_id) {
  if (process_id <= 0) return false;
  // Windows has no polite request that every program hears: this is a hard stop.
  Handle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                             FALSE, static_cast<DWORD>(process_id)));
  if (!process) return false;
  // A process that has ended may still be open somewhere; it is gone all the same.
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return false;
  if (!TerminateProcess(process.get(), 0)) return false;
  std::lock_guard lock(ended_mutex);
  ended_processes.push_back(std::move(process));
  return true;
}

// Termination is asynchronous: the files a process ran from stay in use until it has gone.
bool wait_for_ended_processes(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waited for outside the lock, which a process being ended meanwhile needs.
  std::vector<Handle> waiting;
  {
    std::lock_guard lock(ended_mutex);
    waiting.swap(ended_processes);
  }
  std::vector<Handle> running;
  for (Handle& process : waiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const DWORD wait_ms = static_cast<DWORD>(std::max<long long>(left.count(), 0));
    if (WaitForSingleObject(process.get(), wait_ms) != WAIT_OBJECT_0)
      running.push_back(std::move(process));
  }
  const bool have_all_gone = running.empty();
  std::lock_guard lock(ended_mutex);
  for (Handle& process : running) ended_processes.push_back(std::move(process));
  return have_all_gone;
}
