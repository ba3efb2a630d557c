#include "process_control.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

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
    std::string first_word = command_line->substr(0, command_line->find('\0'));
    if (!first_word.empty()) return first_word;
  }
  if (auto short_name = read_file(proc_folder + "/comm", kMaxProcFileBytes)) {
    return trim_line_end(*short_name);
  }
  return {};
}

}  // namespace

std::vector<ProcessEntry> list_running_processes() {
  std::vector<ProcessEntry> processes;
  std::unique_ptr<DIR, DirCloser> proc(opendir("/proc"));
  if (!proc) return processes;
  while (dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    long id = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || id <= 0) continue;
    std::string image_name = image_name_of(std::string("/proc/") + entry->d_name);
    if (image_name.empty()) continue;  // ended while we looked, or a kernel thread
    processes.push_back({static_cast<int>(id), std::move(image_name)});
  }
  return processes;
}

bool request_process_end(int process_id) {
  if (process_id <= 0) return false;
  return kill(process_id, SIGTERM) == 0;
}
