/*
 * Turns the index's text into a map keyed by file digest, and back. Reading is all or nothing: the
 * header must match, then a line is split at its spaces, its first word picks the kind, and the
 * other words fill one slot of the file's entry, which must still be free. Writing walks sorted
 * maps, so equal indexes give equal text whatever order their lines were read in.
 */
#include "release_index.h"

#include <charconv>

namespace {

constexpr std::string_view kHeader = "freshen index 1";

std::string hex_of(const Sha256Digest& digest) { return ToLowerHex(digest.data(), digest.size()); }

std::vector<std::string_view> split_spaces(std::string_view line) {
  // Every space separates: a doubled or trailing one makes an empty word, which no rule takes.
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t space = line.find(' ');
    words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return words;
    line.remove_prefix(space + 1);
  }
}

std::optional<ObjectRef> parse_object(std::string_view size_text, std::string_view hex) {
  ObjectRef object;
  // A size has one spelling: "0" passes, "" and "007" do not.
  if (size_text.empty() || (size_text.size() > 1 && size_text[0] == '0')) return std::nullopt;
  const auto [end, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), object.size);
  // from_chars stops at the first character that is no digit, so "12x" yields 12 without an error
  // and only the end pointer tells. A number too large for the field comes back as an error.
  if (error != std::errc() || end != size_text.data() + size_text.size()) return std::nullopt;
  const std::optional<Sha256Digest> digest = ParseSha256Hex(hex);
  if (!digest) return std::nullopt;
  object.sha256 = *digest;
  return object;
}

}  // namespace

std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  Sha256Digest digest{};
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = hex[i];
    const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // Two digits make a byte, the high one first: "a7" gives 10, then 10 * 16 + 7 = 167.
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] * 16 + digit);
  }
  return digest;
}

std::string ObjectPath(const ObjectRef& object) {
  const std::string hex = hex_of(object.sha256);
  return std::string(kObjectFolderName) + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
}

std::optional<ReleaseIndex> ParseReleaseIndex(std::string_view text) {
  if (text.size() > kMaxIndexBytes || !text.starts_with(kHeader)) return std::nullopt;
  text.remove_prefix(kHeader.size());
  // Without this, "freshen index 10" would pass as the header. The header alone, with no line
  // break, is an index without entries.
  if (!text.empty() && !text.starts_with('\n')) return std::nullopt;
  ReleaseIndex index;
  while (!text.empty()) {
    text.remove_prefix(1);  // the line break before the line
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The line break stays at the front of text, so the next round drops that and not a letter of
    // the line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    if (line.empty() && text.empty()) break;  // the text's last line break
    const std::vector<std::string_view> words = split_spaces(line);
    if (words.size() < 2) return std::nullopt;
    const std::optional<Sha256Digest> file = ParseSha256Hex(words[1]);
    if (!file) return std::nullopt;
    // Lines about one file may stand apart and still meet in one entry. An entry made here for a
    // line that proves bad is dropped with the whole index.
    IndexedFile& entry = index.files[*file];
    if (words[0] == "z" && words.size() == 4) {
      const std::optional<ObjectRef> object = parse_object(words[2], words[3]);
      if (!object || entry.compressed) return std::nullopt;
      entry.compressed = *object;
    } else if (words[0] == "c" && words.size() == 4) {
      const std::optional<ObjectRef> list = parse_object(words[2], words[3]);
      if (!list || entry.chunks) return std::nullopt;
      entry.chunks = *list;
    } else if (words[0] == "d" && words.size() == 5) {
      const std::optional<Sha256Digest> base = ParseSha256Hex(words[2]);
      const std::optional<ObjectRef> object = parse_object(words[3], words[4]);
      // emplace reports false for a second delta from the same base, which refuses the index just
      // as a file that is its own base does.
      if (!base || !object || *base == *file || !entry.deltas.emplace(*base, *object).second) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  return index;
}

std::string FormatReleaseIndex(const ReleaseIndex& index) {
  std::string text(kHeader);
  text += "\n";
  for (const auto& [file, entry] : index.files) {
    if (entry.compressed) {
      text += "z " + hex_of(file) + " " + FormatDeclaredFile(*entry.compressed) + "\n";
    }
    if (entry.chunks) text += "c " + hex_of(file) + " " + FormatDeclaredFile(*entry.chunks) + "\n";
    for (const auto& [base, delta] : entry.deltas) {
      text += "d " + hex_of(file) + " " + hex_of(base) + " " + FormatDeclaredFile(delta) + "\n";
    }
  }
  return text;
}
