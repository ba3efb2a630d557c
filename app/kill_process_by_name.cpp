#include "kill_process_by_name.h"

#include "ascii_case.h"
#include "process_control.h"

namespace {

// This platform separates folders with '/'; names reported in the other convention keep
// matching by '\' and ':'.
std::string base_name(const std::string& image_name) {
  const auto separator = image_name.find_last_of("/\\:");
  return separator == std::string::npos ? image_name : image_name.substr(separator + 1);
}

}  // namespace

bool KillProcessByName(const std::string& target) {
  const std::string wanted = to_upper_ascii(target);
  bool result = false;
  for (const ProcessEntry& process : list_running_processes()) {
    const bool matches = to_upper_ascii(base_name(process.image_name)) == wanted ||
                         to_upper_ascii(process.image_name) == wanted;
    if (matches) result = request_process_end(process.id);
  }
  return result;
}
