/*
 * Makes the two signatures of a minisign signature and picks the timestamp for the next one.
 * SignContent works in a fixed order, since the global signature covers the finished file
 * signature. NextSignatureTimestamp reads the signature that is about to be replaced, so it has to
 * be called before the new one is written over it.
 */
#include "sign_file.h"

#include <ctime>
#include <limits>

#include "file_ops.h"
#include "file_status.h"
#include "publish_error.h"
#include "trusted_comment.h"
#include "update_names.h"

MinisignSignature SignContent(const MinisignSecretKey& key, std::string_view content,
                              const std::string& trusted_comment) {
  // A signature file is made of lines, so a comment with a line break in it would spill into the
  // next one.
  if (trusted_comment.find_first_of("\r\n") != std::string::npos) {
    throw bad_input("a trusted comment must be one line");
  }
  MinisignSignature signature;
  signature.is_prehashed = true;
  signature.key_id = key.key_id;
  signature.trusted_comment = trusted_comment;
  const Blake2b512Digest hash = blake2b_512(content);
  auto file_signature = ed25519_sign(
      key.seed, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()));
  if (!file_signature) throw bad_input("signing failed");
  signature.signature = *file_signature;
  std::string global(reinterpret_cast<const char*>(signature.signature.data()),
                     signature.signature.size());
  global += trusted_comment;
  auto global_signature = ed25519_sign(key.seed, global);
  if (!global_signature) throw bad_input("signing failed");
  signature.global_signature = *global_signature;
  return signature;
}

std::uint64_t NextSignatureTimestamp(const std::string& signature_path) {
  const std::time_t now = std::time(nullptr);
  // A clock that cannot be read gives -1; it counts as 0 here, as does any time before 1970, so
  // the cast cannot turn it into a huge timestamp.
  const std::uint64_t now_seconds = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  const Result<std::string> text = read_file(signature_path, kMaxSignatureBytes);
  // A signature that is there but cannot be read might be dated later than now.
  if (!text && name_is_taken(signature_path)) throw bad_input(text.error().message);
  const std::optional<MinisignSignature> previous =
      text ? ParseMinisignSignature(text.value()) : std::nullopt;
  const std::optional<std::uint64_t> previous_seconds =
      previous ? ParseTrustedComment(previous->trusted_comment).timestamp : std::nullopt;
  if (!previous_seconds || *previous_seconds < now_seconds) return now_seconds;
  if (*previous_seconds == std::numeric_limits<std::uint64_t>::max()) {
    throw bad_input(signature_path +
                    ": its timestamp is the last second a signature can name, "
                    "so no later signature can follow it");
  }
  // With a previous timestamp of 1000, a clock at 990 or 1000 gives 1001. The test above keeps the
  // addition from wrapping round to 0.
  return *previous_seconds + 1;
}
