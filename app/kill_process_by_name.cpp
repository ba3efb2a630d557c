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

}  // namespace

bool KillProcessByName(const std::string& target) {
  bool result = false;
  for (const ProcessEntry& process : list_running_processes()) {
    if (name_matches(process.image_name, target)) result = request_process_end(process.id);
  }
  return result;
}

bool KillProcessByName(const std::string& target, const std::string& folder) {
  const std::optional<std::string> resolved_folder = resolved_path(folder);
  if (!resolved_folder) return false;
  bool result = false;
  for (const ProcessEntry& process : list_running_processes()) {
    if (!name_matches(process.image_name, target)) continue;
    if (resolved_folder_of(process.image_name) != resolved_folder) continue;
    result = request_process_end(process.id);
  }
  return result;
}
