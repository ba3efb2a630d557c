#include "kill_process_by_name.h"

#include "process_control.h"

namespace {

std::string upper_case_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// This platform separates folders with '/'; names reported in the other convention keep
// matching by '\' and ':'.
std::string base_name(const std::string& image_name) {
  const auto separator = image_name.find_last_of("/\\:");
  return separator == std::string::npos ? image_name : image_name.substr(separator + 1);
}

}  // namespace

bool KillProcessByName(const std::string& target) {
  const std::string wanted = upper_case_ascii(target);
  bool result = false;
  for (const ProcessEntry& process : list_running_processes()) {
    const bool matches = upper_case_ascii(base_name(process.image_name)) == wanted ||
                         upper_case_ascii(process.image_name) == wanted;
    if (matches) result = request_process_end(process.id);
  }
  return result;
}
