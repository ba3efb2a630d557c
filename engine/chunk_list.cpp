/*
 * Writes and reads the text form of a chunk list and sets the limits that text is held to. Both
 * directions go through the declared_file functions, so a line is two declared files joined by a
 * space. Parsing returns the whole list or nothing.
 */
#include "chunk_list.h"

#include "content_chunks.h"

namespace {

// "<size> <sha256> <size> <sha256>\n" with sizes of up to 20 digits.
constexpr std::uint64_t kMaxLineBytes = 2 * (20 + 1 + 64 + 1);

}  // namespace

std::uint64_t MaxChunkObjectBytes(std::uint64_t raw_size) {
  // ZSTD_COMPRESSBOUND's margin, rounded up, with room for a frame's header.
  return raw_size + raw_size / 128 + 1024;
}

std::uint64_t MaxChunkListBytes(std::uint64_t file_size) {
  // For 40000 bytes: 40000 / 16384 + 1 = 3 lines of 172 bytes, 516 in all.
  return (file_size / kChunkMinBytes + 1) * kMaxLineBytes;
}

std::string FormatChunkList(const std::vector<FileChunk>& chunks) {
  std::string text;
  for (const FileChunk& chunk : chunks) {
    text += FormatDeclaredFile(chunk.raw) + " " + FormatDeclaredFile(chunk.object) + "\n";
  }
  return text;
}

std::optional<std::vector<FileChunk>> ParseChunkList(std::string_view text,
                                                     std::uint64_t file_size) {
  if (text.size() > MaxChunkListBytes(file_size)) return std::nullopt;
  std::vector<FileChunk> chunks;
  std::uint64_t total = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    // The two halves are each a declared size and SHA-256: "<size> <sha256>".
    const std::size_t first = line.find(' ');
    // The second space ends the raw half; a missing first space carries npos through to the check
    // below.
    const std::size_t middle = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (middle == std::string_view::npos) return std::nullopt;
    const std::optional<DeclaredFile> raw = ParseDeclaredFile(std::string(line.substr(0, middle)));
    const std::optional<DeclaredFile> object =
        ParseDeclaredFile(std::string(line.substr(middle + 1)));
    // The raw size is bounded before MaxChunkObjectBytes adds to it, and total never passes
    // file_size, so neither the sum nor the subtraction can wrap.
    if (!raw || !object || raw->size == 0 || raw->size > kChunkMaxBytes || object->size == 0 ||
        object->size > MaxChunkObjectBytes(raw->size) || raw->size > file_size - total) {
      return std::nullopt;
    }
    total += raw->size;
    chunks.push_back({*raw, *object});
  }
  if (total != file_size) return std::nullopt;
  return chunks;
}
