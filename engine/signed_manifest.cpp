/*
 * Joins a manifest and its signature into one string and splits such a string again. The parser
 * narrows a single view step by step, past the fixed start and the length line, and copies the two
 * parts out only after every check has passed. It checks layout and sizes, not the signature
 * itself.
 */
#include "signed_manifest.h"

#include <charconv>
#include <cstdint>

namespace {

constexpr std::string_view kHeaderStart = "freshen signed 1 ";

Error refusal(const std::string& why) {
  return Error{0, std::string(kSignedManifestName) + ": " + why, FailureKind::kVerification};
}

}  // namespace

std::string FormatSignedManifest(std::string_view manifest, std::string_view signature) {
  std::string bytes(kHeaderStart);
  bytes += std::to_string(manifest.size());
  bytes += '\n';
  bytes += manifest;
  bytes += signature;
  return bytes;
}

Result<SignedManifest> ParseSignedManifest(std::string_view bytes) {
  if (!bytes.starts_with(kHeaderStart)) return refusal("does not start with \"freshen signed 1 \"");
  bytes.remove_prefix(kHeaderStart.size());
  const std::size_t line_end = bytes.find('\n');
  // The longest length the limit allows has 7 digits; past that, digits are not even counted.
  constexpr std::size_t kMaxLengthDigits = 7;
  // For "freshen signed 1 5\nhelloSIG" the view now starts at "5", so line_end is 1; the manifest
  // becomes "hello" and the signature "SIG".
  if (line_end == std::string_view::npos || line_end == 0 || line_end > kMaxLengthDigits) {
    return refusal("the first line does not end in the manifest's length");
  }
  const std::string_view digits = bytes.substr(0, line_end);
  std::uint64_t manifest_bytes = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), manifest_bytes);
  // from_chars stops at the first non-digit, so "12x" leaves end short of the text. A leading '0'
  // rules out both "007" and "0" itself.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.front() == '0') {
    return refusal("the manifest's length \"" + std::string(digits) +
                   "\" is not a number above 0 without leading zeros");
  }
  if (manifest_bytes > kMaxManifestBytes) {
    return refusal("the manifest is longer than the updater's limit of " +
                   std::to_string(kMaxManifestBytes) + " bytes");
  }
  bytes.remove_prefix(line_end + 1);
  // Equality is refused too, since it would leave no byte for the signature. Past this check the
  // substr below stays in range.
  if (manifest_bytes >= bytes.size()) {
    return refusal("shorter than the manifest's length and a signature after it");
  }
  const std::string_view signature = bytes.substr(manifest_bytes);
  if (signature.size() > kMaxSignatureBytes) {
    return refusal("the signature is longer than the updater's limit of " +
                   std::to_string(kMaxSignatureBytes) + " bytes");
  }
  return SignedManifest{std::string(bytes.substr(0, manifest_bytes)), std::string(signature)};
}
