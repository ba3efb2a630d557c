/*
 * Reads and writes the file that lets a check start from the manifest an earlier one saw. Two
 * labelled lines come first and raw bytes follow, so the reader takes exactly two lines off the
 * front and leaves line breaks after them alone. A file that fails a test counts as absent.
 */
#include "remembered_check.h"

#include "crypto.h"
#include "declared_file.h"
#include "file_ops.h"
#include "signed_manifest.h"

namespace {

constexpr std::string_view kFirstLine = "freshen check 1\n";
constexpr std::string_view kSourceKey = "source ";
constexpr std::string_view kValidatorKey = "validator ";
// A validator is a short header value; a longer one is not one a server gave.
constexpr std::size_t kMaxValidatorBytes = 256;

// Takes "key value\n" off the front of text; nothing when text does not start so.
std::optional<std::string> take_line(std::string_view& text, std::string_view key) {
  if (!text.starts_with(key)) return std::nullopt;
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(key.size(), end - key.size()));
  // text moves on only once a whole line was found; a failed take leaves it as it was.
  text.remove_prefix(end + 1);
  return value;
}

}  // namespace

std::string SourceOfUrl(std::string_view url) {
  const Sha256Digest digest = sha256(url);
  return ToLowerHex(digest.data(), digest.size());
}

std::optional<RememberedCheck> ReadRememberedCheck(const std::string& path) {
  // The 128 covers the labels, the hash and the line breaks: 7 + 64 + 1 bytes for the source line
  // and 10 + 1 around the validator make 83.
  const Result<std::string> bytes =
      read_file(path, kFirstLine.size() + 128 + kMaxValidatorBytes + kMaxSignedManifestBytes);
  if (!bytes) return std::nullopt;
  std::string_view text = bytes.value();
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  std::optional<std::string> source = take_line(text, kSourceKey);
  // Tried only when the source line was there, so the test of validator below answers for both
  // lines.
  std::optional<std::string> validator = source ? take_line(text, kValidatorKey) : std::nullopt;
  if (!validator || validator->empty() || validator->size() > kMaxValidatorBytes || text.empty()) {
    return std::nullopt;
  }
  return RememberedCheck{std::move(*source), std::move(*validator), std::string(text)};
}

Result<void> RememberCheck(const std::string& path, const RememberedCheck& check) {
  // A line break inside either value would end its line early, and the reader would take the
  // remainder for the next line or the manifest.
  if (check.validator.empty() || check.validator.size() > kMaxValidatorBytes ||
      check.validator.find_first_of("\r\n") != std::string::npos ||
      check.source.find('\n') != std::string::npos) {
    return Error{0, "the server's validator cannot be kept"};
  }
  std::string content(kFirstLine);
  content.append(kSourceKey).append(check.source).append("\n");
  content.append(kValidatorKey).append(check.validator).append("\n");
  content.append(check.signed_manifest);
  return write_file_atomically(path, content);
}
