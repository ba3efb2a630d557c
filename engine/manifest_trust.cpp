/*
 * Decides whether a downloaded manifest may be used, and keeps in the state file a mark of the
 * newest signing time accepted, so that older manifests are refused later. The mark from
 * ReadTrustMark is passed to VerifyManifest, which itself reads and writes no file; RaiseTrustMark
 * records the timestamp of an accepted manifest. Times are whole seconds since 1970, and failures
 * come back as Result errors.
 */
#include "manifest_trust.h"

#include <charconv>

#include "minisign.h"
#include "trusted_comment.h"

namespace {

constexpr const char* kStateSection = "trust";
constexpr const char* kMarkKey = "newest_signature";
constexpr std::uint64_t kClockSlackSeconds = 24 * 60 * 60;

}  // namespace

Result<std::optional<std::uint64_t>> ReadTrustMark(const std::string& state_file) {
  Result<std::optional<IniText>> state = ReadIniFile(state_file);
  if (!state) return state.error();
  std::optional<std::uint64_t> mark;
  if (!state.value()) return mark;
  const std::string text = state.value()->value(kStateSection, kMarkKey);
  std::uint64_t seconds = 0;
  // The whole value must be a number that fits 64 bits: "12x" or an overflowing one counts as no
  // mark, just as a missing key does. Only a state file that cannot be read is an error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) mark = seconds;
  return mark;
}

Result<void> RaiseTrustMark(const std::string& state_file, std::uint64_t signed_at,
                            std::uint64_t now) {
  // Caps the mark at one day past the clock. With now at 1000000, a manifest signed at 2000000
  // raises it only to 1086400; uncapped, it would make VerifyManifest refuse every manifest signed
  // before 2000000.
  const std::uint64_t limit = now + kClockSlackSeconds;
  const std::uint64_t raised = signed_at < limit ? signed_at : limit;
  const Result<std::optional<std::uint64_t>> mark = ReadTrustMark(state_file);
  if (!mark) return mark.error();
  // The mark never goes down, and an equal one saves rewriting the file.
  if (mark.value() && *mark.value() >= raised) return {};
  try {
    WriteIniString(state_file, kStateSection, kMarkKey, std::to_string(raised));
  } catch (const IniWriteError& error) {
    return Error{0, error.what(), FailureKind::kVerification};
  }
  return {};
}

Result<VerifiedManifest> VerifyManifest(std::string content, const std::string& signature_text,
                                        const std::string& trusted_keys,
                                        std::optional<std::uint64_t> mark, std::uint64_t now) {
  const std::optional<MinisignSignature> signature = ParseMinisignSignature(signature_text);
  if (!signature) return Error{0, "not a minisign signature", FailureKind::kVerification};
  std::optional<MinisignPublicKey> key;
  std::size_t start = 0;
  // Takes the first key in the comma-separated list whose id matches the signature's; pieces that
  // do not parse are skipped.
  while (start <= trusted_keys.size() && !key) {
    std::size_t comma = trusted_keys.find(',', start);
    if (comma == std::string::npos) comma = trusted_keys.size();
    const std::optional<MinisignPublicKey> candidate =
        ParseMinisignPublicKey(std::string_view(trusted_keys).substr(start, comma - start));
    if (candidate && candidate->key_id == signature->key_id) key = candidate;
    start = comma + 1;
  }
  if (!key)
    return Error{0, "signed by key " + FormatKeyId(signature->key_id) + ", which is not trusted",
                 FailureKind::kVerification};
  // The key id only selects a key; this check ties the content to it, so it comes before the
  // timestamp and expiry are relied on.
  if (auto why = CheckMinisignSignature(*key, *signature, content))
    return Error{0, *why, FailureKind::kVerification};

  const TrustedComment comment = ParseTrustedComment(signature->trusted_comment);
  if (!comment.timestamp)
    return Error{0, "the signature carries no timestamp", FailureKind::kVerification};
  if (comment.is_expires_unreadable) {
    return Error{0, "the signature's expires field is given twice or is not a plain number",
                 FailureKind::kVerification};
  }
  // An equal time passes, so the manifest that set the mark can be verified again: with a mark of
  // 500, 499 is refused and 500 accepted.
  if (mark && *comment.timestamp < *mark) {
    return Error{0,
                 "signed at " + DescribeTime(*comment.timestamp) +
                     ", before the newest manifest already accepted, signed at " +
                     DescribeTime(*mark),
                 FailureKind::kVerification};
  }
  // A manifest is still good in the very second it expires.
  if (comment.expires && *comment.expires < now) {
    return Error{
        0, "expired at " + DescribeTime(*comment.expires) + "; the clock says " + DescribeTime(now),
        FailureKind::kVerification};
  }
  // The content is moved only now, as the signature check above needed it whole.
  return VerifiedManifest{IniText(std::move(content)), *comment.timestamp, comment.expires};
}

std::string DescribeTime(std::uint64_t seconds) {
  return std::to_string(seconds) + " s since 1970";
}
