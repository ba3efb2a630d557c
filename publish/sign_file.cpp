#include "sign_file.h"

#include <ctime>

#include "publish_error.h"

MinisignSignature SignContent(const MinisignSecretKey& key, std::string_view content,
                              const std::string& trusted_comment) {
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
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += trusted_comment;
  auto global_signature = ed25519_sign(key.seed, global);
  if (!global_signature) throw bad_input("signing failed");
  signature.global_signature = *global_signature;
  return signature;
}

std::string DefaultTrustedComment(const std::string& file_name) {
  return "timestamp:" + std::to_string(static_cast<long long>(std::time(nullptr))) +
         "\tfile:" + file_name + "\thashed";
}
