#include "installed_files.h"

#include <optional>
#include <sstream>

#include "file_ops.h"
#include "file_status.h"
#include "ini_file.h"
#include "update_names.h"

namespace {

// Records of checked content. Updaters before the racy rule kept theirs under "installed",
// stamped after the files were placed and whatever the times: those are never trusted, so
// every file they vouched for is read once more.
constexpr const char* kCheckedSection = "checked";
constexpr const char* kFormerInstalledSection = "installed";
constexpr const char* kPartialSection = "partial";
// As much as the INI reader takes: hundreds of thousands of remembered files.
constexpr std::size_t kMaxStateBytes = 16 << 20;

// "<identity> <taken_at> <size> <sha256>": the stamp and when it was taken, then the content it
// vouches for.
std::string remembered(const FileStamp& stamp, const DeclaredFile& declared) {
  return stamp.identity + " " + std::to_string(stamp.taken_at) + " " + FormatDeclaredFile(declared);
}

// Names that an INI line could not hold as a key are simply not remembered. Blanks inside a
// name are kept by the reader, which drops only those around it.
bool can_be_a_key(const std::string& entry) {
  return !entry.empty() && entry.find_first_of("=[];\r\n\t\"'") == std::string::npos &&
         entry.front() != ' ' && entry.back() != ' ';
}

}  // namespace

InstalledFiles::InstalledFiles(std::string program_directory)
    : program_directory_(std::move(program_directory)) {
  // The check read this file moments ago and stopped when it could not: one that cannot be
  // read now only costs this run its memory of the installed files.
  Result<std::string> content = read_file(program_directory_ + kStateName, kMaxStateBytes);
  if (!content) return;
  const IniText text(std::move(content).value());
  for (const auto& [key, value] : text.entries(kCheckedSection)) known_[key] = value;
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

std::optional<DeclaredFile> InstalledFiles::Holds(const std::string& entry) const {
  const std::optional<FileStamp> stamp = file_stamp(program_directory_ + entry);
  const auto known = known_.find(entry);
  if (!stamp || known == known_.end()) return std::nullopt;
  std::istringstream fields(known->second);
  std::string identity, size, sha256;
  std::int64_t taken_at = 0;
  if (!(fields >> identity >> taken_at >> size >> sha256) || identity != stamp->identity) {
    return std::nullopt;
  }
  // A stamp taken so soon after a change that a later write could have left it as it was
  // vouches for nothing.
  FileStamp recorded = *stamp;
  recorded.taken_at = taken_at;
  if (is_racy(recorded)) return std::nullopt;
  std::optional<DeclaredFile> held = ParseDeclaredFile(size + " " + sha256);
  if (held && held->size != stamp->size) return std::nullopt;
  return held;
}

bool InstalledFiles::Matches(const std::string& entry, const DeclaredFile& declared) {
  const std::string target = program_directory_ + entry;
  const std::optional<FileStamp> stamp = file_stamp(target);
  if (!stamp || stamp->size != declared.size) return false;
  // A file known under this very stamp holds what was remembered: it is not read again,
  // whether that is what the manifest declares now or not.
  if (const std::optional<DeclaredFile> held = Holds(entry)) {
    return held->size == declared.size && held->sha256 == declared.sha256;
  }
  // Only what was read is remembered, under the stamp of the very file that was read.
  const std::optional<FileStamp> checked = StampIfHoldsDeclared(target, declared);
  if (!checked) return false;
  known_[entry] = remembered(*checked, declared);
  return true;
}

void InstalledFiles::Remember(const std::string& entry, const DeclaredFile& declared,
                              const std::optional<FileStamp>& stamp) {
  if (stamp) {
    known_[entry] = remembered(*stamp, declared);
  } else {
    known_.erase(entry);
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
    content = WithoutIniSections(existing.value(),
                                 {kCheckedSection, kFormerInstalledSection, kPartialSection});
  }
  if (!content.empty() && content.back() != '\n') content += "\r\n";
  content += std::string("[") + kCheckedSection + "]\r\n";
  for (const auto& [entry, value] : known_) {
    if (can_be_a_key(entry)) content += entry + "=" + value + "\r\n";
  }
  if (!partial_.empty()) content += std::string("[") + kPartialSection + "]\r\n";
  for (const auto& [entry, value] : partial_) {
    if (can_be_a_key(entry)) content += entry + "=" + value + "\r\n";
  }
  return write_file_atomically(path, content);
}
