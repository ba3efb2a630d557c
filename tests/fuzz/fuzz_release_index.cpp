// The release index parser on arbitrary text, as the updater meets it once the index object's
// hash has matched: an index that parses writes back to text that parses to the same index.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "release_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<ReleaseIndex> index = ParseReleaseIndex(text);
  if (!index) return 0;
  const std::string written = FormatReleaseIndex(*index);
  const std::optional<ReleaseIndex> again = ParseReleaseIndex(written);
  if (!again || FormatReleaseIndex(*again) != written) std::abort();
  return 0;
}
