/*
 * Keeps the published versions as a list in the order they were added, and converts it from and to
 * text. Reading fills entries_, add() appends to it, and format() returns the whole text without
 * saving it, which is left to the caller. Since the oldest entry comes first, both last_versions()
 * and add() walk the list backwards to meet the newest first.
 */
#include "release_history.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "publish_error.h"
#include "record_lines.h"
#include "release_index.h"

namespace {

constexpr std::string_view kHeader = "freshen history 1";
constexpr std::size_t kMaxHistoryBytes = std::size_t{256} << 20;

// "<kind> <size> <sha256> <name>": the name last, since it may hold spaces.
std::optional<HistoryEntry> parse_line(std::string_view line) {
  HistoryEntry entry;
  std::string_view words[3];
  // Each pass cuts one word at the next space, so what remains is the name: "app 5 <sha256> my
  // file.txt" leaves "my file.txt".
  for (std::string_view& word : words) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    word = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  const auto [end, error] =
      std::from_chars(words[1].data(), words[1].data() + words[1].size(), entry.file.size);
  const std::optional<Sha256Digest> digest = ParseSha256Hex(words[2]);
  // std::from_chars stops at the first non-digit without an error: "12x" gives 12, and only the
  // check on end refuses it.
  if (error != std::errc() || end != words[1].data() + words[1].size() || !digest ||
      words[0].empty() || line.empty()) {
    return std::nullopt;
  }
  entry.kind = words[0];
  entry.file.sha256 = *digest;
  entry.name = line;
  return entry;
}

}  // namespace

ReleaseHistory ReleaseHistory::read(const std::string& server_folder) {
  ReleaseHistory history;
  ReadRecordLines(server_folder + "/" + kHistoryName, kMaxHistoryBytes, kHeader,
                  "a publisher's history", "\"kind size sha256 name\"", [&](std::string_view line) {
                    const std::optional<HistoryEntry> entry = parse_line(line);
                    if (entry) history.entries_.push_back(*entry);
                    return entry.has_value();
                  });
  return history;
}

bool ReleaseHistory::knows(const std::string& kind, const std::string& name) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const HistoryEntry& entry) {
    return entry.kind == kind && entry.name == name;
  });
}

std::vector<DeclaredFile> ReleaseHistory::last_versions(const std::string& kind,
                                                        const std::string& name,
                                                        const Sha256Digest& except,
                                                        std::size_t count) const {
  std::vector<DeclaredFile> versions;
  // With versions A, B, A, C recorded, except C and count 2, this skips C, takes the later A, then
  // B.
  for (auto entry = entries_.rbegin(); entry != entries_.rend() && versions.size() < count;
       ++entry) {
    if (entry->kind != kind || entry->name != name || entry->file.sha256 == except) continue;
    const bool is_seen = std::any_of(versions.begin(), versions.end(), [&](const DeclaredFile& v) {
      return v.sha256 == entry->file.sha256;
    });
    if (!is_seen) versions.push_back(entry->file);
  }
  return versions;
}

void ReleaseHistory::add(const std::string& kind, const std::string& name,
                         const DeclaredFile& file) {
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->kind == kind && entry->name == name) {
      // Only the newest entry of this kind and name is compared, so a file that returns to older
      // content (A, B, A) is recorded again and last_versions() keeps the true order.
      if (entry->file.sha256 == file.sha256 && entry->file.size == file.size) return;
      break;
    }
  }
  entries_.push_back(HistoryEntry{kind, name, file});
}

std::string ReleaseHistory::format() const {
  std::string text(kHeader);
  text += "\n";
  for (const HistoryEntry& entry : entries_) {
    // The order must stay the one parse_line() splits, and a kind must hold no space, or the words
    // after it would shift.
    text += entry.kind + " " + FormatDeclaredFile(entry.file) + " " + entry.name + "\n";
  }
  return text;
}
