// The signed manifest's framing on arbitrary bytes, as the updater meets it from a server or a
// cache: what parses writes back to the very same bytes, so no two files read as one pair.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "signed_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Result<SignedManifest> parsed = ParseSignedManifest(bytes);
  if (!parsed) return 0;
  const SignedManifest& pair = parsed.value();
  if (pair.manifest.empty() || pair.signature.empty() || pair.manifest.size() > kMaxManifestBytes ||
      pair.signature.size() > kMaxSignatureBytes ||
      FormatSignedManifest(pair.manifest, pair.signature) != bytes) {
    std::abort();
  }
  return 0;
}
