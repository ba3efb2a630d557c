/*
 * Turns the text record of uploaded objects into two maps and back, and decides from them what may
 * leave the remote. A path belongs in one map at a time: in named while a kept release uses it, in
 * unnamed_since after that, and back in named when an upload names it again. RecordUpload moves
 * paths between the maps, and FindObjectsDueForRemoval looks only at the second one.
 */
#include "upload_record.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "publish_error.h"
#include "record_lines.h"
#include "release_index.h"

namespace {

constexpr std::string_view kHeader = "freshen uploads 1";
constexpr std::size_t kMaxRecordBytes = std::size_t{256} << 20;

// from_chars takes no sign or leading space and fails on empty or overflowing text; comparing end
// with the end of the text also refuses "12x".
std::optional<std::uint64_t> parse_number(std::string_view text) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// "freshen.objects/ab/" and 62 more lowercase hex digits: nothing but an object is ever named.
bool is_object_path(std::string_view path) {
  const std::string_view folder = kObjectFolderName;
  if (!path.starts_with(folder) || path.size() != folder.size() + 1 + 2 + 1 + 62) return false;
  path.remove_prefix(folder.size());
  // The exact length tested above keeps these indexes and both substr calls in range.
  if (path[0] != '/' || path[3] != '/') return false;
  const std::string hex = std::string(path.substr(1, 2)) + std::string(path.substr(4));
  return ParseSha256Hex(hex).has_value();
}

// One line: "<word> <value> <rest>"; false when it is none of the record's lines.
bool read_line(std::string_view line, UploadRecord& record) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  const std::string_view word = line.substr(0, first);
  const std::optional<std::uint64_t> number =
      parse_number(line.substr(first + 1, second - first - 1));
  const std::string_view rest = line.substr(second + 1);
  if (!number) return false;
  if (word == "release") {
    // 0 means no release yet, so it cannot be a release's number, and a nonzero last_release shows
    // that a release line was read already.
    if (*number == 0 || !ParseSha256Hex(rest) || record.last_release != 0) return false;
    record.last_release = *number;
    record.last_manifest_sha256 = rest;
    return true;
  }
  if (!is_object_path(rest)) return false;
  if (word == "named") return record.named.emplace(rest, *number).second;
  if (word == "unnamed") return record.unnamed_since.emplace(rest, *number).second;
  return false;
}

}  // namespace

UploadRecord ReadUploadRecord(const std::string& server_folder) {
  UploadRecord record;
  const std::string path = server_folder + "/" + kUploadRecordName;
  ReadRecordLines(path, kMaxRecordBytes, kHeader, "a record of uploads",
                  "\"release N SHA256\", \"named N OBJECT\" nor \"unnamed TIME OBJECT\" (or "
                  "repeats an object)",
                  [&](std::string_view line) { return read_line(line, record); });
  for (const auto& [object, since] : record.unnamed_since) {
    if (record.named.count(object)) throw bad_input(path + ": " + object + " is named and unnamed");
  }
  return record;
}

std::string FormatUploadRecord(const UploadRecord& record) {
  std::string text(kHeader);
  text += "\n";
  if (record.last_release != 0) {
    text +=
        "release " + std::to_string(record.last_release) + " " + record.last_manifest_sha256 + "\n";
  }
  for (const auto& [object, release] : record.named) {
    text += "named " + std::to_string(release) + " " + object + "\n";
  }
  for (const auto& [object, since] : record.unnamed_since) {
    text += "unnamed " + std::to_string(since) + " " + object + "\n";
  }
  return text;
}

UploadRecord RecordUpload(UploadRecord record, const std::string& manifest_sha256,
                          const std::set<std::string>& objects, std::uint64_t keep_releases,
                          std::uint64_t now) {
  // The same manifest again keeps its number; the first upload differs from the empty digest, so 0
  // becomes 1.
  if (manifest_sha256 != record.last_manifest_sha256) {
    ++record.last_release;
    record.last_manifest_sha256 = manifest_sha256;
  }
  for (const std::string& object : objects) {
    record.named[object] = record.last_release;
    // Keeps the maps disjoint, as ReadUploadRecord demands, and drops the old time, so that the
    // grace period starts afresh if the object leaves again.
    record.unnamed_since.erase(object);
  }
  for (auto entry = record.named.begin(); entry != record.named.end();) {
    // With last_release 5 and keep_releases 3, an object last named by release 3 stays (3 + 3 > 5)
    // and one last named by release 2 leaves (2 + 3 = 5).
    if (entry->second + keep_releases > record.last_release) {
      ++entry;
      continue;
    }
    record.unnamed_since.emplace(entry->first, now);
    entry = record.named.erase(entry);
  }
  return record;
}

std::vector<std::string> FindObjectsDueForRemoval(const UploadRecord& record,
                                                  std::uint64_t grace_seconds, std::uint64_t now) {
  std::vector<std::string> due;
  for (const auto& [object, since] : record.unnamed_since) {
    // A time ahead of now, as after the clock was set back, would wrap the unsigned difference to
    // a huge age; such an object waits instead.
    if (since <= now && now - since >= grace_seconds) due.push_back(object);
  }
  return due;
}
