/*
 * Refuses names, versions, file lists and manifest sizes that a manifest could not carry to the
 * updater unchanged, throwing bad_input at the first rule broken. CheckListedName looks at one
 * name by itself, while CheckFileList tests the joined list by passing it through the INI reader,
 * and CheckReleaseNames compares the names of both kinds. The joint checks do not repeat the rules
 * for single names, so they count on names that have passed CheckListedName. Nothing is kept
 * between calls.
 */
#include "release_rules.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "ascii_case.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "publish_error.h"
#include "release_names.h"
#include "unicode_text.h"
#include "update_names.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits at both separators, since Windows accepts either, and keeps empty parts: "a//b" gives
// "a", "" and "b", and "a/" ends with an empty part. The parts are views into name, which must
// outlive them.
std::vector<std::string_view> components_of(std::string_view name) {
  std::vector<std::string_view> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    components.push_back(name.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

// Windows opens the device, not a file, for these names whatever follows the first dot and
// whatever blanks precede it; the superscript digits are the UTF-8 forms Windows also matches.
bool is_device_name(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string lower = to_lower_ascii(std::string(base));
  if (lower == "con" || lower == "prn" || lower == "aux" || lower == "nul") return true;
  if (!lower.starts_with("com") && !lower.starts_with("lpt")) return false;
  // The prefix test above ensures three characters, so substr cannot throw. The rest must be
  // exactly one digit from 1 to 9 or one superscript: "com1.txt" matches, while "com", "com0" and
  // "com10" do not.
  const std::string_view number = std::string_view(lower).substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
  for (std::string_view superscript : kSuperscripts) {
    if (number == superscript) return true;
  }
  return false;
}

// Controls that a terminal does not show but acts on, that reorder how a line reads, or that
// break a line where a listing shows the name: a name holding one could pass for another in a
// listing or a log.
bool holds_hidden_controls(std::string_view name) {
  for (std::size_t position = 0; position < name.size();) {
    const std::optional<Utf8CodePoint> read = read_utf8(name, position);
    if (!read) return false;  // not UTF-8: refused on its own
    const char32_t code_point = read->code_point;
    if (is_control_character(code_point) || is_bidirectional_control(code_point) ||
        code_point == 0x2028 || code_point == 0x2029) {
      return true;
    }
    // A code point takes one to four bytes, so the step is the length just read; a fixed step
    // would land inside a character.
    position += read->length;
  }
  return false;
}

}  // namespace

void CheckListedName(const std::string& name, bool is_fetched) {
  // This throws on each call, so a rule below can count on the earlier ones having held, and their
  // order decides which message a name that breaks several gets.
  const auto refuse = [&](const std::string& rule) {
    throw bad_input("\"" + name + "\": " + rule);
  };
  if (name.empty()) refuse("a listed name must not be empty");
  for (unsigned char c : name) {
    // The bytes of non-ASCII characters are 0x80 or more as unsigned char; as signed char they
    // would be negative, fall below 0x20 and be refused here.
    if (c < 0x20 || c == 0x7f) refuse("a listed name must not hold control characters");
  }
  if (!is_valid_utf8(name)) refuse("a listed name must be valid UTF-8");
  if (holds_hidden_controls(name)) {
    refuse(
        "a listed name must not hold C1 controls, bidirectional controls or line breaks "
        "(U+0080-U+009F, U+202A-U+202E, U+2066-U+2069, U+2028, U+2029), which make a name read "
        "as another");
  }
  if (name.find('=') != std::string::npos) refuse("a listed name must not hold \"=\"");
  // JoinFileList puts this separator between names, so a name holding it would read as two
  // entries.
  if (name.find(kFileListSeparator) != std::string::npos)
    refuse("a listed name must not hold \"|\"");
  if (name.front() == ';' || name.front() == '[') {
    refuse("a listed name must not start with \";\" or \"[\"");
  }
  if (std::optional<std::string> rule = FindBlankEdgeRule(name)) refuse(*rule);
  if (is_fetched && name.find_first_of("#?%\\") != std::string::npos) {
    refuse(
        "a listed name must not hold \"#\", \"?\", \"%\" or \"\\\": earlier updaters put it into "
        "its URL unencoded, where these read as something else");
  }
  if (!StaysInsideProgramDirectory(name)) {
    refuse("the name leaves the program folder (a drive, a leading separator or \"..\")");
  }
  if (name.find_first_of(":*?\"<>") != std::string::npos) {
    refuse("Windows cannot hold \":\", \"*\", \"?\", \"\"\", \"<\" or \">\" in a file name");
  }
  for (std::string_view component : components_of(name)) {
    // For "docs/nul.txt" the message speaks of its part "nul.txt"; a name without separators is
    // simply called the name.
    const std::string subject =
        component == name ? "the name" : "its part \"" + std::string(component) + "\"";
    if (is_device_name(component)) {
      refuse(subject +
             " is a device name on Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, "
             "with or without an extension)");
    }
    // A doubled or trailing separator yields an empty part, on which back() must not be called.
    if (!component.empty() && component.back() == '.') {
      refuse(subject + " ends in a dot, which Windows drops, so it would name another file");
    }
  }
  if (is_fetched) {
    if (std::optional<std::string> rule = FindReservedNameRule(name)) refuse(*rule);
  }
}

void CheckVersion(const std::string& version) {
  // This comes first because front() and back() below need at least one character.
  if (version.empty()) throw bad_input("the version must not be empty");
  if (version.find_first_of("\r\n") != std::string::npos) {
    throw bad_input("the version must be one line");
  }
  if (is_blank(version.front()) || is_blank(version.back())) {
    throw bad_input("the version must not start or end with a blank");
  }
  // A lone quote is its own first and last character but not a pair, hence the length test.
  if (version.size() >= 2 && (version.front() == '"' || version.front() == '\'') &&
      version.back() == version.front()) {
    throw bad_input("the version must not be wrapped in quotes");
  }
}

std::string JoinFileList(const std::vector<std::string>& names) {
  std::string value;
  for (const std::string& name : names) {
    // The first name gets no separator: "a" and "b" give "a|b", and no names give an empty value.
    if (!value.empty()) value += kFileListSeparator;
    value += name;
  }
  return value;
}

void CheckReadsBack(const std::string& key, const std::string& value) {
  // The value goes through the INI reader itself, in a throwaway section, so that any change it
  // makes shows up, not just those the message mentions.
  const std::string read_back = IniText("[x]\n" + key + "=" + value + "\n").value("x", key);
  if (read_back != value) {
    throw bad_input("the " + key + " value \"" + value + "\" would read back as \"" + read_back +
                    "\": the updater drops blanks and matching quotes around a value");
  }
}

void CheckFileList(const std::vector<std::string>& names) {
  // Names that are fine singly can fail together: 'a first and b' last join into 'a|b', which
  // starts and ends with the same quote.
  CheckReadsBack("files", JoinFileList(names));
}

void CheckReleaseNames(const std::string& kind, const std::vector<std::string>& names,
                       const std::string& other_kind, const std::vector<std::string>& other_names) {
  const bool is_program = kind == kProgramSection;
  // The program's names go first whichever kind is being released, so the two lists swap places
  // when kind is not the program.
  const std::optional<NameProblem> problem =
      FindReleaseNameProblem(is_program ? names : other_names, is_program ? other_names : names);
  if (!problem) return;
  // A name found in both lists counts as this release's, so the hint about republishing the other
  // kind appears only when that kind alone lists it.
  const bool is_in_this_release =
      std::find(names.begin(), names.end(), problem->name) != names.end();
  throw bad_input("\"" + problem->name + "\": " + problem->rule +
                  (is_in_this_release ? ""
                                      : " (listed by the " + other_kind +
                                            " release on the server; republish that kind)"));
}

void CheckManifestSize(const std::string& manifest_name, std::size_t bytes) {
  // A manifest of exactly the limit still passes.
  if (bytes <= kMaxManifestBytes) return;
  throw bad_input(manifest_name + " would be " + std::to_string(bytes) +
                  " bytes, more than the updater's limit of " + std::to_string(kMaxManifestBytes) +
                  " bytes for a manifest; release fewer files or shorter names");
}
