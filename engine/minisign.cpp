/*
 * Converts between minisign's text form and the key and signature structs, and checks a parsed
 * signature against a message. The parsers accept one strict layout and return nothing for the
 * rest, so the check works on fields whose lengths are already settled. Parsers and formatters
 * share one byte layout under the base64: two algorithm letters, eight bytes of key id, then the
 * key or signature. No state is kept between calls.
 */
#include "minisign.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base64.h"
#include "update_names.h"

namespace {

// The blank at the end is part of the prefix: a comment line without it is not recognised.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The lines are views into text, which must outlive them. A final line break adds no line, but a
// blank line counts: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t line_break = text.find('\n');
    std::string_view line = text.substr(0, line_break);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (line_break == std::string_view::npos) break;
    text.remove_prefix(line_break + 1);
  }
  return lines;
}

// from must hold at least N bytes, as nothing is checked here; the parsers compare the decoded
// size first.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
  std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

// The view points into bytes, so the array must stay alive while it is used.
template <std::size_t N>
std::string_view as_text(const std::array<std::uint8_t, N>& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), N);
}

}  // namespace

std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(text);
  // A whole .pub file has the comment first; a bare key is the base64 line alone.
  std::size_t index = 0;
  if (!lines.empty() && lines[0].starts_with(kUntrustedPrefix)) index = 1;
  if (index >= lines.size()) return std::nullopt;
  // Blank lines may follow the key; other text after it refuses the whole input.
  for (std::size_t i = index + 1; i < lines.size(); ++i) {
    if (!lines[i].empty()) return std::nullopt;
  }
  std::optional<std::string> bytes = decode_base64(lines[index]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The fixed offsets below
  // rely on this.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignPublicKey key;
  copy_bytes(std::string_view(*bytes).substr(2, 8), key.key_id);
  copy_bytes(std::string_view(*bytes).substr(10, 32), key.key);
  return key;
}

std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text) {
  // The limit comes before splitting and decoding, so oversized input costs no work.
  if (text.size() > kMaxSignatureBytes) return std::nullopt;
  std::vector<std::string_view> lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::nullopt;
  }
  std::optional<std::string> signature = decode_base64(lines[1]);
  std::optional<std::string> global = decode_base64(lines[3]);
  // 74 bytes are 2 + 8 + 64, while the global signature is a bare 64 with neither algorithm nor
  // key id.
  if (!signature || signature->size() != 74 || !global || global->size() != 64) {
    return std::nullopt;
  }
  // A comment ending in a carriage return could not be written back as it was signed: the
  // line's own \r\n ending would swallow it.
  if (lines[2].ends_with('\r')) return std::nullopt;
  MinisignSignature result;
  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  // The two algorithms differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    result.is_prehashed = true;
  } else if (algorithm == "Ed") {
    result.is_prehashed = false;
  } else {
    return std::nullopt;
  }
  copy_bytes(std::string_view(*signature).substr(2, 8), result.key_id);
  copy_bytes(std::string_view(*signature).substr(10, 64), result.signature);
  // Kept byte for byte after the prefix: the global signature covers exactly these bytes, so
  // trimming any would make it fail.
  result.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_bytes(std::string_view(*global), result.global_signature);
  return result;
}

std::optional<std::string> CheckMinisignSignature(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature,
                                                  std::string_view message) {
  // The id only tells which key was used and allows a clearer reason; the proof is in the two
  // verifications below.
  if (signature.key_id != key.key_id) {
    return "signed with key " + FormatKeyId(signature.key_id) + ", not with key " +
           FormatKeyId(key.key_id);
  }
  bool is_valid = false;
  if (signature.is_prehashed) {
    const Blake2b512Digest hash = blake2b_512(message);
    is_valid = ed25519_verify(key.key, as_text(hash), signature.signature);
  } else {
    is_valid = ed25519_verify(key.key, message, signature.signature);
  }
  if (!is_valid) return std::string("the signature does not match the file");
  // The signed bytes are the 64 raw signature bytes, then the comment without its prefix. This
  // ties the comment to this one signature, so a comment taken from another does not verify.
  std::string global_message(as_text(signature.signature));
  global_message += signature.trusted_comment;
  if (!ed25519_verify(key.key, global_message, signature.global_signature)) {
    return std::string("the signature of the trusted comment does not match");
  }
  return std::nullopt;
}

// Neither comment may hold a line break: it would make a fifth line, which ParseMinisignSignature
// refuses.
std::string FormatMinisignSignature(const MinisignSignature& signature,
                                    std::string_view untrusted_comment) {
  std::string line(signature.is_prehashed ? "ED" : "Ed");
  line += as_text(signature.key_id);
  line += as_text(signature.signature);
  std::string text(kUntrustedPrefix);
  text.append(untrusted_comment).append("\n");
  text.append(encode_base64(line)).append("\n");
  text.append(kTrustedPrefix).append(signature.trusted_comment).append("\n");
  text.append(encode_base64(as_text(signature.global_signature))).append("\n");
  return text;
}

std::string MinisignPublicKeyLine(const MinisignPublicKey& key) {
  std::string bytes("Ed");
  bytes += as_text(key.key_id);
  bytes += as_text(key.key);
  return encode_base64(bytes);
}

std::string FormatMinisignPublicKey(const MinisignPublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + FormatKeyId(key.key_id) + "\n" +
         MinisignPublicKeyLine(key) + "\n";
}

std::string FormatKeyId(const MinisignKeyId& key_id) {
  std::string text;
  char digits[3];
  // The test comes before the decrement, so the unsigned index stops at 0 without wrapping. Bytes
  // 01 02 03 04 05 06 07 08 give "0807060504030201".
  for (std::size_t i = key_id.size(); i-- > 0;) {
    std::snprintf(digits, sizeof digits, "%02X", key_id[i]);
    text += digits;
  }
  return text;
}
