// The minisign signature and key parsers, and base64, on arbitrary text: a parsed signature
// formats back to one that parses the same, and checking it never crashes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base64.h"
#include "minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = decode_base64(text)) {
    if (encode_base64(*bytes) != text) std::abort();
  }
  if (auto key = ParseMinisignPublicKey(text)) {
    auto again = ParseMinisignPublicKey(MinisignPublicKeyLine(*key));
    if (!again || again->key != key->key || again->key_id != key->key_id) std::abort();
  }
  if (auto signature = ParseMinisignSignature(text)) {
    auto again = ParseMinisignSignature(FormatMinisignSignature(*signature, "fuzz"));
    if (!again || again->signature != signature->signature ||
        again->trusted_comment != signature->trusted_comment ||
        again->is_prehashed != signature->is_prehashed) {
      std::abort();
    }
    MinisignPublicKey key;
    key.key_id = signature->key_id;
    CheckMinisignSignature(key, *signature, text);
  }
  return 0;
}
