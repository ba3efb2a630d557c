/*
 * Converts between a declared size and SHA-256 and their one-line text, and tests whether a file
 * on disk matches such a pair. Parsing accepts lowercase hex only, the form that formatting
 * writes.
 */
#include "declared_file.h"

#include <algorithm>
#include <charconv>

#include "file_ops.h"

std::string HashSectionOf(const std::string& section) { return section + ".hashes"; }

std::optional<DeclaredFile> ParseDeclaredFile(const std::string& value) {
  const auto space = value.find(' ');
  if (space == std::string::npos || space == 0) return std::nullopt;
  const std::string_view size_text(value.data(), space);
  const std::string_view hex(value.data() + space + 1, value.size() - space - 1);
  DeclaredFile file;
  for (char c : size_text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [end, error] =
      std::from_chars(size_text.data(), size_text.data() + size_text.size(), file.size);
  // A size above 18446744073709551615 fails here as out of range instead of wrapping.
  if (error != std::errc() || end != size_text.data() + size_text.size()) return std::nullopt;
  if (hex.size() != 64) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned byte = 0;
    for (char c : hex.substr(2 * i, 2)) {
      // Two digits make a byte, the high one first: "3f" gives 3 * 16 + 15 = 63. An uppercase
      // digit gives -1 and refuses the value.
      int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      byte = byte * 16 + static_cast<unsigned>(digit);
    }
    file.sha256[i] = static_cast<std::uint8_t>(byte);
  }
  return file;
}

std::string ToLowerHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

std::string FormatDeclaredFile(const DeclaredFile& file) {
  return std::to_string(file.size) + " " + ToLowerHex(file.sha256.data(), file.sha256.size());
}

std::optional<FileStamp> StampIfHoldsDeclared(const std::string& path,
                                              const DeclaredFile& declared) {
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  std::uint64_t bytes = 0;
  // Size and hash come from the same single pass over the file, so they describe the same bytes as
  // the stamp it returns.
  Result<FileStamp> read = read_file_here_in_pieces(path, [&](const char* data, std::size_t size) {
    digest.update(data, size);
    bytes += size;
  });
  std::size_t length = 0;
  const auto hash = digest.finish(&length);
  // A failed read is ruled out first, since the digest then covers only the part that was read.
  if (!read || bytes != declared.size ||
      !std::equal(declared.sha256.begin(), declared.sha256.end(), hash.begin())) {
    return std::nullopt;
  }
  return std::move(read).value();
}
