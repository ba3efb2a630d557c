#include "manifest_rules.h"

#include <map>

#include "ascii_case.h"

namespace {

std::string text_before_first_dot(const std::string& name) {
  const auto dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::vector<std::string> SplitFileList(const std::string& value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == kFileListSeparator) {
      entries.push_back(value.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < value.size()) entries.push_back(value.substr(start));
  return entries;
}

std::string TemporaryName(const std::string& program_directory, const std::string& listed_name) {
  return program_directory + text_before_first_dot(listed_name) + ".tmp";
}

bool StaysInsideProgramDirectory(const std::string& name) {
  if (!name.empty() && is_separator(name.front())) return false;
  const bool has_drive = name.size() >= 2 && name[1] == ':' &&
                         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (has_drive) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::optional<std::string> FindListLimitBreak(const std::vector<std::string>& entries) {
  std::map<std::string, std::string> entry_of_temporary_name;
  for (const std::string& entry : entries) {
    const std::string temporary = to_lower_ascii(text_before_first_dot(entry)) + ".tmp";
    if (temporary == "update.tmp") {
      return "\"" + entry + "\" would be downloaded over update.tmp, the manifest's local copy";
    }
    auto [existing, is_new] = entry_of_temporary_name.emplace(temporary, entry);
    if (!is_new && existing->second != entry) {
      return "\"" + existing->second + "\" and \"" + entry + "\" share the temporary file " +
             temporary;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindFileListProblem(const std::vector<std::string>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].empty()) return "entry " + std::to_string(i + 1) + " of the list is empty";
    if (!StaysInsideProgramDirectory(entries[i])) {
      return "\"" + entries[i] + "\" leaves the program folder";
    }
  }
  return FindListLimitBreak(entries);
}
