// The files splitter and the name rules on arbitrary text: splitting loses nothing but the
// separators, the rules never crash, and temporary files never land on a listed name, the
// updater's own names or one another in any spelling. A line break, if any, ends the program
// list; the rest is the patch list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ascii_case.h"
#include "manifest_rules.h"
#include "name_key.h"
#include "release_names.h"
#include "unicode_text.h"
#include "update_names.h"

namespace {

void check_splitting(const std::string& value, const std::vector<std::string>& entries) {
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find('|') != std::string::npos) std::abort();
    joined += (i ? "|" : "") + entries[i];
  }
  // Only a final separator is dropped.
  const bool drops_final_separator = !value.empty() && value.back() == '|';
  if (joined + (drops_final_separator ? "|" : "") != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_break = input.find('\n');
  const std::string value = input.substr(0, line_break);
  const std::string other_value =
      line_break == std::string::npos ? "" : input.substr(line_break + 1);
  const std::vector<std::string> entries = SplitFileList(value);
  const std::vector<std::string> other_entries = SplitFileList(other_value);
  check_splitting(value, entries);
  for (const std::string& entry : entries) {
    const std::string temporary = TemporaryName("/p/", entry);
    if (temporary.rfind("/p/", 0) != 0 || temporary.size() < 7) std::abort();
    const bool stays_inside = StaysInsideProgramDirectory(entry);
    if (stays_inside && (entry.rfind("/", 0) == 0 || entry == "..")) std::abort();
  }
  (void)FindReleaseNameProblem(entries, other_entries);
  const std::string shown = with_controls_shown(input);
  if (!is_valid_utf8(shown) || shown.find_first_of("\r\n\x1b") != std::string::npos) std::abort();

  // Temporary files never share a name, nor take a listed file's or the manifest's, in any
  // spelling that some system reads as the same file.
  const std::vector<std::string> temporaries = TemporaryNames("/p/", entries, other_entries);
  if (temporaries.size() != entries.size()) std::abort();
  std::vector<NameKey> temporary_keys, listed_keys;
  for (const std::string& temporary : temporaries) {
    temporary_keys.push_back(KeyOfName(temporary.substr(3)));
  }
  for (const std::vector<std::string>* list : {&entries, &other_entries}) {
    for (const std::string& entry : *list) listed_keys.push_back(KeyOfName(entry));
  }
  for (const UpdaterFileName& own : kUpdaterFileNames) listed_keys.push_back(KeyOfName(own.name));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (entries[i] == entries[j]) continue;  // one text, one temporary file
      if (IsSameFile(temporary_keys[i], temporary_keys[j])) std::abort();
      if (to_lower_ascii(temporaries[i]) == to_lower_ascii(temporaries[j])) std::abort();
    }
    for (const NameKey& listed : listed_keys) {
      if (IsSameFile(temporary_keys[i], listed)) std::abort();
    }
  }
  return 0;
}
