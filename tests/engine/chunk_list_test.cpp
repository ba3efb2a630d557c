#include "chunk_list.h"

#include <gtest/gtest.h>

#include "content_chunks.h"

namespace {

std::string hex(std::uint8_t fill) {
  Sha256Digest digest;
  digest.fill(fill);
  return ToLowerHex(digest.data(), digest.size());
}

std::string line(std::uint64_t raw, std::uint64_t object) {
  return std::to_string(raw) + " " + hex(1) + " " + std::to_string(object) + " " + hex(2) + "\n";
}

TEST(ChunkListTest, WrittenListReadsBackInOrder) {
  const std::string text = line(kChunkMaxBytes, 300) + line(kChunkMinBytes, 20) + line(1, 14);
  const std::uint64_t size = kChunkMaxBytes + kChunkMinBytes + 1;
  const auto chunks = ParseChunkList(text, size);
  ASSERT_TRUE(chunks);
  ASSERT_EQ(chunks->size(), 3u);
  EXPECT_EQ((*chunks)[1].raw.size, kChunkMinBytes);
  EXPECT_EQ((*chunks)[2].object.size, 14u);
  EXPECT_EQ(FormatChunkList(*chunks), text);
  EXPECT_TRUE(ParseChunkList("", 0));
}

TEST(ChunkListTest, AnyLineNotAsWrittenOrSizesThatDoNotAddUpRefuseTheList) {
  const std::uint64_t size = 2 * kChunkMinBytes;
  const std::string good = line(kChunkMinBytes, 100);
  struct Case {
    const char* what;
    std::string text;
    std::uint64_t file_size;
  };
  const Case cases[] = {
      {"short of the file", good, size},
      {"past the file", good + good + good, size},
      {"past the file in its last chunk", good + line(kChunkMinBytes + 1, 100), size},
      {"an empty chunk", good + good + line(0, 10), size},
      {"a chunk larger than the chunker cuts", line(kChunkMaxBytes + 1, 100), kChunkMaxBytes + 1},
      {"an object larger than its chunk compresses to",
       line(kChunkMinBytes, MaxChunkObjectBytes(kChunkMinBytes) + 1) + good, size},
      {"an empty object", line(kChunkMinBytes, 0) + good, size},
      {"no last line break", good + good.substr(0, good.size() - 1), size},
      {"a doubled space", good + "16384  " + hex(1) + " 100 " + hex(2) + "\n", size},
      {"a word too few", good + "16384 " + hex(1) + " 100\n", size},
      {"a word too many", good + "16384 " + hex(1) + " 100 " + hex(2) + " 1\n", size},
      {"uppercase hex", good + "16384 " + hex(0xab) + " 100 " + hex(2).substr(1) + "A\n", size},
      {"an empty line", good + "\n" + good, size},
      // Zero-byte lines cannot be written, but many lines of one byte can: no file needs more
      // lines than its size allows chunks.
      {"more lines than the size allows", std::string(MaxChunkListBytes(size) + 1, '\n'), size},
  };
  EXPECT_TRUE(ParseChunkList(good + good, size));
  for (const Case& each : cases) {
    EXPECT_FALSE(ParseChunkList(each.text, each.file_size)) << each.what;
  }
}

}  // namespace
