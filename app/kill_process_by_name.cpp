#include "kill_process_by_name.h"

#include "folder_paths.h"
#include "process_control.h"

namespace {

// Image names come as the system spells them: folders end at '/' on Linux and at '\' on
// Windows, where a drive's ':' may also stand before a bare name. Any of them ends the folder
// part, so one rule serves both.
std::string base_name(const std::string& image_name) {
  const auto separator = image_name.find_last_of("/\\:");
  return separator == std::string::npos ? image_name : image_name.substr(separator + 1);
}

bool name_matches(const std::string& image_name, const std::string& wanted) {
  return is_same_program_name(base_name(image_name), wanted) ||
         is_same_program_name(image_name, wanted);
}

std::optional<std::string> resolved_folder_of(const std::string& image_name) {
  const auto separator = image_name.find_last_of("/\\");
  if (separator == std::string::npos) return std::nullopt;
  return resolved_path(separator == 0 ? "/" : image_name.substr(0, separator));
}

// A script's copies run as its interpreter, whose executable is not the program: the script
// they were given is, once its links are followed as the system follows an executable's.
std::optional<std::string> script_of(const ProcessEntry& process) {
  if (process.script_path.empty()) return std::nullopt;
  return resolved_path(process.script_path);
}

bool runs_from(const std::string& path, const std::string& target,
               const std::optional<std::string>& folder) {
  return name_matches(path, target) && (!folder || resolved_folder_of(path) == folder);
}

bool is_copy_of(const ProcessEntry& process, const std::string& target,
                const std::optional<std::string>& folder) {
  if (runs_from(process.image_name, target, folder)) return true;
  const std::optional<std::string> script = script_of(process);
  return script && runs_from(*script, target, folder);
}

bool end_copies(const std::string& target, const std::optional<std::string>& folder) {
  bool result = false;
  for (const ProcessEntry& process : list_running_processes()) {
    if (is_copy_of(process, target, folder)) result = request_process_end(process.id);
  }
  return result;
}

}  // namespace

bool KillProcessByName(const std::string& target) { return end_copies(target, std::nullopt); }

bool KillProcessByName(const std::string& target, const std::string& folder) {
  const std::optional<std::string> resolved_folder = resolved_path(folder);
  if (!resolved_folder) return false;
  return end_copies(target, resolved_folder);
}
