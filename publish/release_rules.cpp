#include "release_rules.h"

#include <array>
#include <string_view>

#include "ascii_case.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "publish_error.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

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
  const std::string_view number = std::string_view(lower).substr(3);
  constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  if (number.size() == 1 && number[0] >= '1' && number[0] <= '9') return true;
  for (std::string_view superscript : kSuperscripts) {
    if (number == superscript) return true;
  }
  return false;
}

bool starts_like_updater_file(std::string_view component) {
  constexpr std::string_view kPrefix = "freshen.";
  return component.size() >= kPrefix.size() &&
         equal_ignoring_ascii_case(component.substr(0, kPrefix.size()), kPrefix);
}

}  // namespace

void CheckListedName(const std::string& name, bool is_fetched) {
  const auto refuse = [&](const std::string& rule) {
    throw bad_input("\"" + name + "\": " + rule);
  };
  if (name.empty()) refuse("a listed name must not be empty");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) refuse("a listed name must not hold control characters");
  }
  if (name.find('=') != std::string::npos) refuse("a listed name must not hold \"=\"");
  if (name.find(kFileListSeparator) != std::string::npos)
    refuse("a listed name must not hold \"|\"");
  if (name.front() == ';' || name.front() == '[') {
    refuse("a listed name must not start with \";\" or \"[\"");
  }
  if (is_blank(name.front()) || is_blank(name.back())) {
    refuse("a listed name must not start or end with a blank");
  }
  if (is_fetched && name.find_first_of(" #?%\\") != std::string::npos) {
    refuse(
        "a listed name is fetched as part of a URL and must not hold blanks, \"#\", \"?\", "
        "\"%\" or \"\\\"");
  }
  if (!StaysInsideProgramDirectory(name)) {
    refuse("the name leaves the program folder (a drive, a leading separator or \"..\")");
  }
  if (name.find_first_of(":*?\"<>") != std::string::npos) {
    refuse("Windows cannot hold \":\", \"*\", \"?\", \"\"\", \"<\" or \">\" in a file name");
  }
  const bool is_updater_itself = equal_ignoring_ascii_case(name, "freshen.exe");
  for (std::string_view component : components_of(name)) {
    const std::string subject =
        component == name ? "the name" : "its part \"" + std::string(component) + "\"";
    if (is_device_name(component)) {
      refuse(subject +
             " is a device name on Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, "
             "with or without an extension)");
    }
    if (!component.empty() && (component.back() == '.' || is_blank(component.back()))) {
      refuse(subject +
             " ends in a dot or a blank, which Windows drops, so it would name another file");
    }
    if (is_fetched && !is_updater_itself && starts_like_updater_file(component)) {
      refuse(subject +
             " starts with \"freshen.\", which the updater keeps for its own files "
             "(only the updater itself, freshen or freshen.exe at the top, may be released)");
    }
  }
}

void CheckVersion(const std::string& version) {
  if (version.empty()) throw bad_input("the version must not be empty");
  if (version.find_first_of("\r\n") != std::string::npos) {
    throw bad_input("the version must be one line");
  }
  if (is_blank(version.front()) || is_blank(version.back())) {
    throw bad_input("the version must not start or end with a blank");
  }
  if (version.size() >= 2 && (version.front() == '"' || version.front() == '\'') &&
      version.back() == version.front()) {
    throw bad_input("the version must not be wrapped in quotes");
  }
}

std::string JoinFileList(const std::vector<std::string>& names) {
  std::string value;
  for (const std::string& name : names) {
    if (!value.empty()) value += kFileListSeparator;
    value += name;
  }
  return value;
}

void CheckReadsBack(const std::string& key, const std::string& value) {
  const std::string read_back = IniText("[x]\n" + key + "=" + value + "\n").value("x", key);
  if (read_back != value) {
    throw bad_input("the " + key + " value \"" + value + "\" would read back as \"" + read_back +
                    "\": the updater drops blanks and matching quotes around a value");
  }
}

void CheckFileList(const std::vector<std::string>& names) {
  CheckReadsBack("files", JoinFileList(names));
}
