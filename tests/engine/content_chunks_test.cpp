#include "content_chunks.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

// The chunks of data, fed in pieces of piece bytes.
std::vector<std::string> chunks_of(const std::string& data, std::size_t piece = 1 << 20) {
  std::vector<std::string> chunks;
  ContentChunker chunker([&](std::string_view chunk) { chunks.emplace_back(chunk); });
  for (std::size_t at = 0; at < data.size(); at += piece) {
    chunker.feed(data.data() + at, std::min(piece, data.size() - at));
  }
  chunker.finish();
  return chunks;
}

std::vector<std::size_t> sizes_of(const std::vector<std::string>& chunks) {
  std::vector<std::size_t> sizes;
  for (const std::string& chunk : chunks) sizes.push_back(chunk.size());
  return sizes;
}

TEST(ContentChunksTest, SizesAtTheEdgesOfTheLimits) {
  struct Case {
    const char* what;
    std::string data;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"one byte", "x", {1}},
      {"exactly the minimum", random_bytes(kChunkMinBytes, 1), {kChunkMinBytes}},
      // One repeated byte never matches the pattern, so only the maximum cuts it.
      {"the maximum and one", std::string(kChunkMaxBytes + 1, '\0'), {kChunkMaxBytes, 1}},
      {"twice the maximum", std::string(2 * kChunkMaxBytes, 'a'), {kChunkMaxBytes, kChunkMaxBytes}},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(sizes_of(chunks_of(each.data)), each.sizes) << each.what;
  }
}

TEST(ContentChunksTest, ChunksKeepTheLimitsAndCutAlikeWhateverThePieces) {
  const std::string data = random_bytes(3 << 20, 2);
  const std::vector<std::string> chunks = chunks_of(data);
  ASSERT_GT(chunks.size(), 10u);
  std::string joined;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].size(), kChunkMaxBytes);
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunks[i].size(), kChunkMinBytes);
    }
    joined += chunks[i];
  }
  EXPECT_EQ(joined, data);
  // The average is near 64 KiB past the minimum: far from either limit.
  const std::size_t average = data.size() / chunks.size();
  EXPECT_GT(average, 40u << 10);
  EXPECT_LT(average, 160u << 10);
  for (std::size_t piece : {1u, 7u, 4096u, 65537u}) {
    EXPECT_EQ(chunks_of(data, piece), chunks) << "pieces of " << piece;
  }
}

TEST(ContentChunksTest, CutsAreFoundAgainPastAnInsertionAndAnOverwrite) {
  const std::string old_data = random_bytes(8 << 20, 3);
  std::string new_data = old_data;
  const std::size_t overwritten_at = 6 << 20, overwritten_size = 20000;
  new_data.replace(overwritten_at, overwritten_size, random_bytes(overwritten_size, 4));
  const std::size_t inserted_at = 2 << 20, inserted_size = 5000;
  new_data.insert(inserted_at, random_bytes(inserted_size, 5));

  const std::vector<std::string> old_chunks = chunks_of(old_data);
  const std::set<std::string> held(old_chunks.begin(), old_chunks.end());
  std::size_t offset = 0, new_bytes = 0;
  for (const std::string& chunk : chunks_of(new_data)) {
    const bool is_held = held.count(chunk) > 0;
    if (!is_held) new_bytes += chunk.size();
    // Chunks away from both changes are found again.
    const std::size_t end = offset + chunk.size();
    const bool is_near_insertion =
        end + kChunkMaxBytes > inserted_at && offset < inserted_at + inserted_size + kChunkMaxBytes;
    const std::size_t moved_overwrite = overwritten_at + inserted_size;
    const bool is_near_overwrite = end + kChunkMaxBytes > moved_overwrite &&
                                   offset < moved_overwrite + overwritten_size + kChunkMaxBytes;
    if (!is_near_insertion && !is_near_overwrite) {
      EXPECT_TRUE(is_held) << "at " << offset;
    }
    offset = end;
  }
  // Only the chunks around each change are new: a few each, of 8 MiB.
  EXPECT_GT(new_bytes, overwritten_size);
  EXPECT_LT(new_bytes, 6 * kChunkMaxBytes);
}

TEST(ContentChunksTest, CutsStayWhereTheFormatPutsThem) {
  // The publisher and every updater (each system's build) must cut alike, and a published list
  // stays valid only while the cuts do: a change to the table or the rule shows here.
  const std::vector<std::string> chunks = chunks_of(random_bytes(1 << 20, 6));
  std::vector<std::size_t> sizes = sizes_of(chunks);
  sizes.resize(5);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{30393, 39179, 92203, 18867, 37132}));
}

}  // namespace
