#pragma once

#include <string>
#include <string_view>

// Letter case of ASCII letters only: names in manifests, records and process lists compare
// this way, whatever the bytes beyond ASCII mean.

inline char to_lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
inline char to_upper_ascii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string to_lower_ascii(std::string text) {
  for (char& c : text) c = to_lower_ascii(c);
  return text;
}

inline std::string to_upper_ascii(std::string text) {
  for (char& c : text) c = to_upper_ascii(c);
  return text;
}

inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower_ascii(a[i]) != to_lower_ascii(b[i])) return false;
  }
  return true;
}
