/*
 * Reads and writes the tab-separated fields of a trusted comment. The parser walks the text once
 * and hands the values of the two names it knows to one FieldReading each, which remembers whether
 * its field was repeated or unreadable.
 */
#include "trusted_comment.h"

#include <cassert>
#include <charconv>

namespace {

constexpr char kFieldSeparator = '\t';

// from_chars takes no sign or blank, so only a run of digits that fits reads as a number.
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct FieldReading {
  std::optional<std::uint64_t> value;
  bool is_seen = false;
  bool is_bad = false;

  void read(std::string_view text) {
    // Has to come before is_seen is set: a second field of the same name spoils the reading, even
    // when both values agree.
    is_bad = is_bad || is_seen;
    is_seen = true;
    value = parse_seconds(text);
    is_bad = is_bad || !value;
  }
  // After a repeat, value may hold a good number, so is_bad decides first.
  std::optional<std::uint64_t> result() const { return is_bad ? std::nullopt : value; }
};

}  // namespace

TrustedComment ParseTrustedComment(std::string_view text) {
  FieldReading timestamp;
  FieldReading expires;
  std::size_t start = 0;
  // With <=, an empty last field is still visited; the loop ends once start is text.size() + 1.
  while (start <= text.size()) {
    std::size_t end = text.find(kFieldSeparator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view field = text.substr(start, end - start);
    const std::size_t colon = field.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = field.substr(0, colon);
      const std::string_view value = field.substr(colon + 1);
      if (name == "timestamp") timestamp.read(value);
      if (name == "expires") expires.read(value);
    }
    start = end + 1;
  }
  return {timestamp.result(), expires.result(), expires.is_bad};
}

std::string FormatTrustedComment(std::uint64_t timestamp, std::string_view file_name,
                                 std::optional<std::uint64_t> expires) {
  assert(file_name.find_first_of("\t\r\n") == std::string_view::npos);
  std::string text = "timestamp:" + std::to_string(timestamp) + kFieldSeparator + "file:";
  text += file_name;
  // The std::string is needed: a char plus a bare literal would be pointer arithmetic, not joined
  // text.
  if (expires) text += kFieldSeparator + std::string("expires:") + std::to_string(*expires);
  return text;
}
