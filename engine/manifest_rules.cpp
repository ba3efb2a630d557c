/*
 * Turns a `files` value into entries, judges whether they may be installed, and picks a temporary
 * path for each, all by text alone without touching the disk. SplitFileList yields the list,
 * FindFileListProblem refuses it at the first bad entry, and TemporaryNames then gives one path
 * per entry at the same index. No state is kept between calls.
 */
#include "manifest_rules.h"

#include <map>
#include <string_view>

#include "name_key.h"
#include "update_names.h"

namespace {

// Cuts at the first dot of the whole path, folders included: "bin/app.exe.config" gives "bin/app",
// but "v1.2/app.exe" gives "v1".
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
  // "a||b|" gives "a", "" and "b": the last '|' adds no entry, and an empty value gives an empty
  // list.
  if (start < value.size()) entries.push_back(value.substr(start));
  return entries;
}

std::string TemporaryName(const std::string& program_directory, const std::string& listed_name) {
  return program_directory + text_before_first_dot(listed_name) + ".tmp";
}

bool StaysInsideProgramDirectory(const std::string& name) {
  if (!name.empty() && is_separator(name.front())) return false;
  // A drive letter is refused even without a separator after it, since "C:x" is resolved against
  // that drive's own current folder.
  const bool has_drive = name.size() >= 2 && name[1] == ':' &&
                         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (has_drive) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    // Only a whole component counts, so "a..b" passes while "a/../b" does not.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::vector<std::string> TemporaryNames(const std::string& program_directory,
                                        const std::vector<std::string>& entries,
                                        const std::vector<std::string>& other_kind_entries) {
  // Everything a temporary file must not be: the listed files of both kinds, the folders they
  // lie in, and the updater's own names. Only the updater itself can have a temporary file that
  // starts with "freshen.": every other such name is refused before anything is downloaded.
  NameSet taken;
  for (const UpdaterFileName& own : kUpdaterFileNames) taken.insert(own.name);
  for (const std::vector<std::string>* list : {&entries, &other_kind_entries}) {
    for (const std::string& entry : *list) {
      taken.insert(entry);
      for (std::size_t end = 0; end < entry.size(); ++end) {
        if (is_separator(entry[end])) taken.insert(std::string_view(entry).substr(0, end));
      }
    }
  }
  std::map<std::string, std::string> temporary_of_entry;
  std::vector<std::string> temporaries;
  for (const std::string& entry : entries) {
    // The exact text is looked up before taken is asked; otherwise a repeated entry would collide
    // with its own temporary file and get a second one.
    if (auto known = temporary_of_entry.find(entry); known != temporary_of_entry.end()) {
      temporaries.push_back(known->second);
      continue;
    }
    const std::string stem = text_before_first_dot(entry);
    std::string relative = stem + ".tmp";
    // With "a.exe" and "a.dll" listed, the first gets "a.tmp" and the second "a.2.tmp". The loop
    // ends because taken is finite.
    for (int n = 2; taken.contains(relative); ++n) {
      relative = stem + "." + std::to_string(n) + ".tmp";
    }
    taken.insert(relative);
    temporary_of_entry.emplace(entry, program_directory + relative);
    temporaries.push_back(program_directory + relative);
  }
  return temporaries;
}

std::optional<std::string> FindFileListProblem(const std::vector<std::string>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Tested first because StaysInsideProgramDirectory accepts an empty name. Positions are
    // reported counting from 1.
    if (entries[i].empty()) return "entry " + std::to_string(i + 1) + " of the list is empty";
    if (!StaysInsideProgramDirectory(entries[i])) {
      return "\"" + entries[i] + "\" leaves the program folder";
    }
  }
  return std::nullopt;
}
