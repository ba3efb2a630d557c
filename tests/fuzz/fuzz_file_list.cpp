// The files splitter and the name rules on arbitrary text: splitting loses nothing but the
// separators, and the rules never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ascii_case.h"
#include "manifest_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string value(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> entries = SplitFileList(value);
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find('|') != std::string::npos) std::abort();
    joined += (i ? "|" : "") + entries[i];
  }
  // Only a final separator is dropped.
  const bool drops_final_separator = !value.empty() && value.back() == '|';
  if (joined + (drops_final_separator ? "|" : "") != value) std::abort();
  for (const std::string& entry : entries) {
    const std::string temporary = TemporaryName("/p/", entry);
    if (temporary.rfind("/p/", 0) != 0 || temporary.size() < 7) std::abort();
    const bool stays_inside = StaysInsideProgramDirectory(entry);
    if (stays_inside && (entry.rfind("/", 0) == 0 || entry == "..")) std::abort();
  }
  // Temporary files never share a name, nor take a listed file's or the manifest's.
  const std::vector<std::string> temporaries = TemporaryNames("/p/", entries);
  if (temporaries.size() != entries.size()) std::abort();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = 0; j < entries.size(); ++j) {
      if (entries[i] != entries[j] &&
          to_lower_ascii(temporaries[i]) == to_lower_ascii(temporaries[j]))
        std::abort();
      if (to_lower_ascii(temporaries[i]) == to_lower_ascii("/p/" + entries[j])) std::abort();
    }
    if (to_lower_ascii(temporaries[i]) == "/p/update.tmp") std::abort();
  }
  return 0;
}
