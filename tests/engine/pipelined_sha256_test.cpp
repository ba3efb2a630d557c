#include "pipelined_sha256.h"

#include <gtest/gtest.h>

#include "buffer_pool.h"
#include "crypto.h"

namespace {

void feed(PipelinedSha256& hasher, const std::string& data, std::size_t piece) {
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t size = std::min(piece, data.size() - at);
    hasher.append(reinterpret_cast<const unsigned char*>(data.data() + at), size);
  }
}

std::string bytes_of(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return data;
}

TEST(PipelinedSha256Test, DigestMatchesWhateverTheSizeAndAfterAStartOver) {
  // Below, at and above one chunk (a pool buffer), so that both the inline and the threaded
  // path are taken, the latter also with a part of a chunk left at the end.
  constexpr std::size_t kChunk = BufferPool::kBufferBytes;
  for (std::size_t size :
       {std::size_t{0}, std::size_t{100}, kChunk - 1, kChunk, kChunk * 7 / 4 + 3}) {
    for (bool starts_over : {false, true}) {
      const std::string data = bytes_of(size);
      PipelinedSha256 hasher;
      hasher.restart();
      if (starts_over) {
        feed(hasher, bytes_of(3 << 20), 16384);  // a first attempt that a resume throws away
        hasher.restart();
      }
      feed(hasher, data, 16384 + 5);
      EXPECT_TRUE(hasher.matches(size, sha256(data)))
          << size << (starts_over ? " after restart" : "");
    }
  }
}

TEST(PipelinedSha256Test, OtherContentOrSizeDoesNotMatch) {
  const std::string data = bytes_of(3 << 20);
  {
    PipelinedSha256 hasher;
    feed(hasher, data, 65536);
    EXPECT_FALSE(hasher.matches(data.size(), sha256(data.substr(1) + "x")));
  }
  {
    PipelinedSha256 hasher;
    feed(hasher, data, 65536);
    EXPECT_FALSE(hasher.matches(data.size() + 1, sha256(data)));
  }
  PipelinedSha256 abandoned;  // a failed download: dropped without asking for the digest
  feed(abandoned, data, 65536);
}

}  // namespace
