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
