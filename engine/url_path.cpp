/*
 * Turns a listed name into a URL path and splits a comma-separated list of base URLs.
 */
#include "url_path.h"

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode_path(std::string_view name) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string path;
  path.reserve(name.size());
  for (const char byte : name) {
    // Where char is signed, a byte from 0x80 up would be negative and index outside kHexDigits; as
    // unsigned, 0xC3 gives "%C3".
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved(c) || c == '/') {
      path += byte;
    } else {
      path += '%';
      path += kHexDigits[c >> 4];
      path += kHexDigits[c & 15];
    }
  }
  return path;
}

std::vector<std::string> SplitBaseUrls(std::string_view list) {
  const auto without_blanks = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
  };
  std::vector<std::string> urls;
  while (true) {
    const std::size_t comma = list.find(',');
    // Without a comma, substr takes the rest of the list. Empty items are kept: "a,,b" gives three
    // strings, and an empty list gives one empty string.
    urls.push_back(without_blanks(list.substr(0, comma)));
    if (comma == std::string_view::npos) return urls;
    list.remove_prefix(comma + 1);
  }
}
