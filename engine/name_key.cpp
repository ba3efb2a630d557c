/*
 * Reduces file names to comparable keys and tests whether two names mean one file. KeyOfName
 * splits and trims a path, KeyOfText spells each part three ways, and IsSameFile and NameSet
 * accept a match in either the folded or the upper spelling.
 */
#include "name_key.h"

#include "unicode_case.h"
#include "unicode_text.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char32_t as_is(char32_t code_point) { return code_point; }

void append_mapped(std::string& key, std::string_view part, char32_t (*map)(char32_t)) {
  for (std::size_t position = 0; position < part.size();) {
    const std::optional<Utf8CodePoint> read = read_utf8(part, position);
    if (!read) {
      // Stepping one byte past invalid input keeps the loop moving and picks up valid text after
      // it.
      key += part[position++];
      continue;
    }
    append_utf8(key, map(read->code_point));
    position += read->length;
  }
}

}  // namespace

NameKey KeyOfText(std::string_view text) {
  NameKey key;
  append_mapped(key.folded, text, simple_case_fold);
  append_mapped(key.upper, text, simple_upper_case);
  append_mapped(key.as_is, text, as_is);
  return key;
}

NameKey KeyOfName(std::string_view name) {
  NameKey key;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    if (!part.empty()) {
      const NameKey part_key = KeyOfText(part);
      // Only parts already written earn a '/', so "/a//b. " becomes "a/b".
      const char* separator = key.as_is.empty() ? "" : "/";
      key.folded += separator + part_key.folded;
      key.upper += separator + part_key.upper;
      key.as_is += separator + part_key.as_is;
    }
    start = end + 1;
  }
  return key;
}

bool IsSameFile(const NameKey& a, const NameKey& b) {
  // One spelling is not enough: "ı" and "i" share the upper-case "I" but fold differently.
  // NameSet::contains must keep this same rule.
  return a.folded == b.folded || a.upper == b.upper;
}

void NameSet::insert(std::string_view name) {
  NameKey key = KeyOfName(name);
  folded_.insert(std::move(key.folded));
  upper_.insert(std::move(key.upper));
}

bool NameSet::contains(std::string_view name) const {
  const NameKey key = KeyOfName(name);
  return folded_.count(key.folded) != 0 || upper_.count(key.upper) != 0;
}
