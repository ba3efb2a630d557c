#include "process_control.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "file_ops.h"

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

constexpr std::size_t kMaxProcFileBytes = 1 << 16;

std::string trim_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// The executable behind the process: the link /proc/<pid>/exe when we may read it (Linux
// marks a replaced file with " (deleted)"), else the first word of its command line, else the
// short name the kernel keeps.
std::string image_name_of(const std::string& proc_folder) {
  char target[4096];
  ssize_t length = readlink((proc_folder + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted)) {
      path.resize(path.size() - deleted.size());
    }
    return path;
  }
  if (auto command_line = read_file(proc_folder + "/cmdline", kMaxProcFileBytes)) {
    std::string first_word = command_line.value().substr(0, command_line.value().find('\0'));
    if (!first_word.empty()) return first_word;
  }
  if (auto short_name = read_file(proc_folder + "/comm", kMaxProcFileBytes)) {
    return trim_line_end(short_name.value());
  }
  return {};
}

// The arguments of the process as it was started, each ended by a NUL.
std::vector<std::string> arguments_of(const std::string& proc_folder) {
  std::vector<std::string> arguments;
  Result<std::string> command_line = read_file(proc_folder + "/cmdline", kMaxProcFileBytes);
  if (!command_line) return arguments;
  const std::string& text = command_line.value();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// A user may end only their own processes, unless they are the superuser: looking into the
// others' would only cost time.
bool may_end(const std::string& proc_folder) {
  struct stat info {};
  return stat(proc_folder.c_str(), &info) == 0 && (geteuid() == 0 || info.st_uid == geteuid());
}

// An interpreter takes its options first and then the script; the kernel starts a "#!" script
// as the interpreter with the line's one option, if any, and then the script's path as it was
// started, which may be relative to the working folder.
std::string script_path_of(const std::string& proc_folder) {
  if (!may_end(proc_folder)) return {};
  const std::vector<std::string> arguments = arguments_of(proc_folder);
  const auto script = std::find_if(
      arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
      [](const std::string& argument) { return !argument.empty() && argument.front() != '-'; });
  if (script == arguments.end()) return {};
  if (script->front() == '/') return *script;
  char folder[4096];
  const ssize_t length = readlink((proc_folder + "/cwd").c_str(), folder, sizeof folder - 1);
  if (length <= 0) return {};
  return std::string(folder, static_cast<std::size_t>(length)) + "/" + *script;
}

}  // namespace

bool is_same_program_name(const std::string& first, const std::string& second) {
  return first == second;
}

std::vector<ProcessEntry> list_running_processes() {
  std::vector<ProcessEntry> processes;
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return processes;
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || id <= 0) continue;
    const std::string proc_folder = std::string("/proc/") + entry->d_name;
    std::string image_name = image_name_of(proc_folder);
    if (image_name.empty()) continue;  // ended while we looked, or a kernel thread
    processes.push_back({static_cast<int>(id), std::move(image_name), script_path_of(proc_folder)});
  }
  return processes;
}

namespace {

// Each process we asked to end, as a descriptor of the process itself: unlike its number, it
// can never come to mean another process that started later.
std::mutex ended_mutex;
std::vector<int> ended_processes;

// Called directly: glibc's own wrappers came later than the calls and are not declared for C++
// in every version.
int open_process(int process_id) {
  return static_cast<int>(syscall(SYS_pidfd_open, process_id, 0));
}

int signal_process(int process, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

}  // namespace

bool request_process_end(int process_id) {
  if (process_id <= 0) return false;
  const int process = open_process(process_id);
  if (process < 0) return kill(process_id, SIGTERM) == 0;  // a kernel older than 5.3
  if (signal_process(process, SIGTERM) != 0) {
    close(process);
    return false;
  }
  std::lock_guard lock(ended_mutex);
  ended_processes.push_back(process);
  return true;
}

bool wait_for_ended_processes(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waited for outside the lock, which a process being asked to end meanwhile needs.
  std::vector<int> running;
  {
    std::lock_guard lock(ended_mutex);
    running.swap(ended_processes);
  }
  while (!running.empty()) {
    std::vector<pollfd> waits;
    for (int process : running) waits.push_back({process, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready =
        poll(waits.data(), waits.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno != EINTR) break;
    // A process descriptor becomes readable once its process has exited.
    running.clear();
    for (const pollfd& wait : waits) {
      if (wait.revents != 0) {
        close(wait.fd);
      } else {
        running.push_back(wait.fd);
      }
    }
    if (ready == 0) break;
  }
  const bool have_all_gone = running.empty();
  std::lock_guard lock(ended_mutex);
  ended_processes.insert(ended_processes.end(), running.begin(), running.end());
  return have_all_gone;
}
