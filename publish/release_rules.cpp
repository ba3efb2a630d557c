#include "release_rules.h"

#include "ini_file.h"
#include "manifest_rules.h"
#include "publish_error.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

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
  if (name.find(kFileListSeparator) != std::string::npos) refuse("a listed name must not hold \"|\"");
  if (name.front() == ';' || name.front() == '[') {
    refuse("a listed name must not start with \";\" or \"[\"");
  }
  if (is_blank(name.front()) || is_blank(name.back())) {
    refuse("a listed name must not start or end with a blank");
  }
  if (is_fetched && name.find_first_of(" #?%\\") != std::string::npos) {
    refuse("a listed name is fetched as part of a URL and must not hold blanks, \"#\", \"?\", "
           "\"%\" or \"\\\"");
  }
  if (!StaysInsideProgramDirectory(name)) {
    refuse("the name leaves the program folder (a drive, a leading separator or \"..\")");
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
  if (version.size() > kMaxIniValueBytes) throw bad_input("the version is longer than 2047 bytes");
}

std::string JoinFileList(const std::vector<std::string>& names) {
  std::string value;
  for (const std::string& name : names) {
    if (!value.empty()) value += kFileListSeparator;
    value += name;
  }
  return value;
}

void CheckFileList(const std::vector<std::string>& names) {
  const std::size_t length = JoinFileList(names).size();
  if (length > kMaxIniValueBytes) {
    throw bad_input("the files value would be " + std::to_string(length) +
                    " bytes; the updater reads at most 2047: ship fewer files or put them in an "
                    "archive");
  }
  if (auto why = FindListLimitBreak(names)) {
    throw bad_input(*why + ": names must differ before their first \".\" (case aside) and "
                           "must not start with \"update.\"");
  }
}
