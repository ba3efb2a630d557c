// The release index parser and the chunk list parser on arbitrary text, as the updater meets
// them once their object's hash has matched: what parses writes back to text that parses to
// the same. The chunk list is read for a file size taken from the input's first line, so that
// sizes that add up are reached as well as those that do not.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chunk_list.h"
#include "content_chunks.h"
#include "release_index.h"

namespace {

void check_index(const std::string& text) {
  const std::optional<ReleaseIndex> index = ParseReleaseIndex(text);
  if (!index) return;
  const std::string written = FormatReleaseIndex(*index);
  const std::optional<ReleaseIndex> again = ParseReleaseIndex(written);
  if (!again || FormatReleaseIndex(*again) != written) std::abort();
}

void check_chunk_list(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return;
  std::uint64_t file_size = 0;
  const std::string_view size_text = text.substr(0, end);
  if (std::from_chars(size_text.data(), size_text.data() + size_text.size(), file_size).ec !=
      std::errc()) {
    return;
  }
  text.remove_prefix(end + 1);
  const std::optional<std::vector<FileChunk>> chunks = ParseChunkList(text, file_size);
  if (!chunks) return;
  std::uint64_t total = 0;
  for (const FileChunk& chunk : *chunks) {
    if (chunk.raw.size == 0 || chunk.raw.size > kChunkMaxBytes) std::abort();
    total += chunk.raw.size;
  }
  const std::string written = FormatChunkList(*chunks);
  const auto again = ParseChunkList(written, file_size);
  if (total != file_size || !again || FormatChunkList(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_index(text);
  check_chunk_list(text);
  return 0;
}
