#include "installed_files.h"

#include <optional>

#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "update_names.h"

namespace {

constexpr const char* kInstalledSection = "installed";
constexpr const char* kPartialSection = "partial";
// As much as the INI reader takes: hundreds of thousands of remembered files.
constexpr std::size_t kMaxStateBytes = 16 << 20;

std::string remembered(const FileStamp& stamp, const DeclaredFile& declared) {
  return stamp.identity + " " + FormatDeclaredFile(declared);
}

// Names that an INI line could not hold as a key are simply not remembered.
bool can_be_a_key(const std::string& entry) {
  return !entry.empty() && entry.find_first_of("=[];\r\n \t\"'") == std::string::npos;
}

}  // namespace

InstalledFiles::InstalledFiles(std::string program_directory)
    : program_directory_(std::move(program_directory)) {
  // The check read this file moments ago and stopped when it could not: one that cannot be
  // read now only costs this run its memory of the installed files.
  Result<std::string> content = read_file(program_directory_ + kStateName, kMaxStateBytes);
  if (!content) return;
  const IniText text(std::move(content).value());
  for (const auto& [key, value] : text.entries(kInstalledSection)) known_[key] = value;
  for (const auto& [key, value] : text.entries(kPartialSection)) partial_[key] = value;
}

std::optional<InstalledFiles::KeptPartial> InstalledFiles::Partial(const std::string& entry) const {
  const auto found = partial_.find(entry);
  if (found == partial_.end()) return std::nullopt;
  const std::string& value = found->second;
  const std::size_t size_end = value.find(' ');
  const std::size_t hash_end =
      size_end == std::string::npos ? size_end : value.find(' ', size_end + 1);
  if (std::optional<DeclaredFile> declared = ParseDeclaredFile(value.substr(0, hash_end))) {
    return KeptPartial{declared, hash_end == std::string::npos ? "" : value.substr(hash_end + 1)};
  }
  return KeptPartial{std::nullopt, value};
}

void InstalledFiles::RememberPartial(const std::string& entry, const DeclaredFile& declared,
                                     const std::string& validator) {
  // A validator that a line cannot hold is not sent again either: the hash decides alone.
  const bool is_writable = validator.find_first_of("\r\n") == std::string::npos;
  partial_[entry] =
      FormatDeclaredFile(declared) + (is_writable && !validator.empty() ? " " + validator : "");
}

void InstalledFiles::ForgetPartial(const std::string& entry) { partial_.erase(entry); }

bool InstalledFiles::Matches(const std::string& entry, const DeclaredFile& declared) {
  const std::string target = program_directory_ + entry;
  const std::optional<FileStamp> stamp = file_stamp(target);
  if (!stamp || stamp->size != declared.size) return false;
  // A file known under this very stamp holds what was remembered: it is not read again,
  // whether that is what the manifest declares now or not.
  if (auto known = known_.find(entry); known != known_.end()) {
    const std::string& value = known->second;
    if (value.compare(0, stamp->identity.size() + 1, stamp->identity + " ") == 0) {
      return value == remembered(*stamp, declared);
    }
  }
  if (!FileHoldsDeclared(target, declared)) return false;
  // Only what was read under this very stamp is remembered.
  const std::optional<FileStamp> after = file_stamp(target);
  if (after && after->identity == stamp->identity) known_[entry] = remembered(*stamp, declared);
  return true;
}

void InstalledFiles::Remember(const std::string& entry, const DeclaredFile& declared) {
  if (const std::optional<FileStamp> stamp = file_stamp(program_directory_ + entry)) {
    known_[entry] = remembered(*stamp, declared);
  }
}

Result<void> InstalledFiles::Save() const {
  const std::string path = program_directory_ + kStateName;
  // The other sections (the trust mark) are kept: a state file that is there but cannot be
  // read is left as it is rather than replaced without them.
  std::string content;
  if (is_regular_file_here(path)) {
    Result<std::string> existing = read_file(path, kMaxStateBytes);
    if (!existing) return existing.error();
    content = WithoutIniSections(existing.value(), {kInstalledSection, kPartialSection});
  }
  if (!content.empty() && content.back() != '\n') content += "\r\n";
  content += std::string("[") + kInstalledSection + "]\r\n";
  for (const auto& [entry, value] : known_) {
    if (can_be_a_key(entry)) content += entry + "=" + value + "\r\n";
  }
  if (!partial_.empty()) content += std::string("[") + kPartialSection + "]\r\n";
  for (const auto& [entry, value] : partial_) {
    if (can_be_a_key(entry)) content += entry + "=" + value + "\r\n";
  }
  return write_file_atomically(path, content);
}
