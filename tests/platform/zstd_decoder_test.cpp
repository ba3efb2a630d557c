#include "zstd_decoder.h"

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// For ZSTD_getFrameHeader, which shows that a test's frame asks for the window it claims to.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "test_support.h"

namespace {

// Lines of words and numbers, about as compressible as a program's text and data: real
// blocks of every kind, where a run of one byte would be a single one.
std::string sample_data(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"update", "folder", "manifest", "version", "file",
                                       "server", "delta",  "window",   "copy",    "hash"};
  std::mt19937 random(seed);
  std::string data;
  while (data.size() < size) {
    data += kWords[random() % 10];
    data += ' ';
    data += std::to_string(random() % 100000);
    data += random() % 4 == 0 ? '\n' : ' ';
  }
  data.resize(size);
  return data;
}

// How the library's encoder is set up for one frame; the publisher's choices, varied.
struct EncoderSettings {
  int level = 3;
  int window_log = 0;                     // 0: the library's choice for the level and size
  bool is_size_in_frame = true;           // false: streamed with no size pledged
  std::string_view prefix = {};           // the old file, for a delta
  std::size_t source_bytes_per_call = 0;  // streamed without a size: 0 is all at once
};

struct ContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

std::string compress(const std::string& data, const EncoderSettings& settings = {}) {
  std::unique_ptr<ZSTD_CCtx, ContextDeleter> context(ZSTD_createCCtx());
  auto check = [](std::size_t status) {
    if (ZSTD_isError(status)) ADD_FAILURE() << ZSTD_getErrorName(status);
  };
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, settings.level));
  check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1));
  if (settings.window_log != 0) {
    check(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, settings.window_log));
  }
  if (settings.is_size_in_frame) check(ZSTD_CCtx_setPledgedSrcSize(context.get(), data.size()));
  if (!settings.prefix.empty()) {
    check(ZSTD_CCtx_refPrefix(context.get(), settings.prefix.data(), settings.prefix.size()));
  }
  // Given all at once with ZSTD_e_end, the encoder would learn the size and write it into the
  // frame: without a pledge, the source goes in with ZSTD_e_continue and the end comes after.
  std::string frame;
  std::vector<char> buffer(ZSTD_CStreamOutSize());
  const std::size_t step =
      settings.source_bytes_per_call != 0 ? settings.source_bytes_per_call : data.size();
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = std::min(data.size(), at + step);
    const ZSTD_EndDirective directive =
        settings.is_size_in_frame || at == data.size() ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer input{data.data() + at, end - at, 0};
    std::size_t remaining = 0;
    do {
      ZSTD_outBuffer output{buffer.data(), buffer.size(), 0};
      remaining = ZSTD_compressStream2(context.get(), &output, &input, directive);
      check(remaining);
      if (ZSTD_isError(remaining)) return frame;
      frame.append(buffer.data(), output.pos);
    } while (input.pos < input.size || (directive == ZSTD_e_end && remaining != 0));
    at = end;
    if (directive == ZSTD_e_end) return frame;
  }
}

unsigned long long window_size_of(const std::string& frame) {
  ZSTD_frameHeader header{};
  EXPECT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  return header.windowSize;
}

class ZstdDecoderTest : public ::testing::Test {
 protected:
  // Writes frame to a file, decodes it and gives back the outcome; the decoded file is at
  // output_path().
  Result<void> decode(const std::string& frame, std::uint64_t declared_size,
                      const ZstdDecodeOptions& options = {}) {
    write_text(input_path(), frame);
    return decode_zstd_file(input_path(), output_path(), declared_size, options);
  }
  std::string input_path() const { return folder_ / "file.zst"; }
  std::string output_path() const { return folder_ / "file"; }
  // words: what the message says beside the input's path; nothing where the library's words
  // depend on where the damage lies.
  void expect_refused(const Result<void>& outcome, const char* words) {
    ASSERT_FALSE(outcome.ok());
    const std::string& message = outcome.error().message;
    EXPECT_NE(message.find(input_path()), std::string::npos) << message;
    if (words) {
      EXPECT_NE(message.find(words), std::string::npos) << message;
    }
    EXPECT_EQ(outcome.error().kind, FailureKind::kVerification);
    EXPECT_FALSE(path_exists(output_path())) << "a failed decode left its output";
  }

  TempFolder folder_;
};

struct RoundTripCase {
  const char* name;
  std::size_t size;
  EncoderSettings settings;
};

TEST_F(ZstdDecoderTest, DecodesWhatTheEncoderMadeToTheByte) {
  const RoundTripCase cases[] = {
      {"a small file, its size in the frame", 1000, {}},
      {"an empty file", 0, {}},
      {"many blocks, streamed without a size", 3 << 20, {.is_size_in_frame = false}},
      // The file is read in pieces of 1 MiB, and a frame's blocks straddle them.
      {"input of several pieces", 8 << 20, {.level = 1}},
      // Where the system allows, output of this size bypasses its cache (DownloadSink).
      {"output of 64 MiB", 64 << 20, {.level = 1}},
      {"the strongest level", 1 << 20, {.level = 19}},
      // Without a size the decoder keeps the whole window, the largest it accepts.
      {"a 64 MiB window", 1 << 20, {.window_log = kZstdWindowLogMax, .is_size_in_frame = false}},
  };
  for (const RoundTripCase& test : cases) {
    SCOPED_TRACE(test.name);
    const std::string data = sample_data(test.size, 1);
    const std::string frame = compress(data, test.settings);
    const Result<void> outcome = decode(frame, data.size());
    ASSERT_TRUE(outcome.ok()) << outcome.error().message;
    EXPECT_TRUE(read_text(output_path()) == data);
  }
}

TEST_F(ZstdDecoderTest, RefusesAWindowAbove64MiBBeforeDecodingAnything) {
  const std::string data = sample_data(1 << 20, 2);
  const std::string frame =
      compress(data, {.window_log = kZstdWindowLogMax + 1, .is_size_in_frame = false});
  ASSERT_EQ(window_size_of(frame), 1ull << (kZstdWindowLogMax + 1));

  expect_refused(decode(frame, data.size()), "window is larger than 2^26 bytes");

  // The same frame decodes where the caller allows the window: only the window was refused.
  ASSERT_TRUE(decode(frame, data.size(), {.window_log_max = kZstdWindowLogMax + 1}).ok());
  EXPECT_TRUE(read_text(output_path()) == data);
}

TEST_F(ZstdDecoderTest, OutputMustMatchTheDeclaredSize) {
  const std::string data = sample_data(1 << 20, 3);
  struct Case {
    const char* name;
    std::string frame;
    std::uint64_t declared_size;
    const char* words;
  };
  // A few kilobytes that would decode to 64 MiB: decoding stops at the declared size.
  const std::string zeros = compress(std::string(64 << 20, '\0'),
                                     {.is_size_in_frame = false, .source_bytes_per_call = 1 << 20});
  const Case cases[] = {
      {"one byte more than declared", compress(data), data.size() - 1, "decodes to more than"},
      {"more, with no size in the frame", compress(data, {.is_size_in_frame = false}),
       data.size() - 1, "decodes to more than"},
      {"far more than declared", zeros, 1 << 20, "decodes to more than the 1048576 bytes"},
      {"one byte fewer than declared", compress(data, {.is_size_in_frame = false}), data.size() + 1,
       "decodes to 1048576 bytes, not the 1048577 declared"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    expect_refused(decode(test.frame, test.declared_size), test.words);
  }
}

TEST_F(ZstdDecoderTest, DamagedOrForeignInputFailsCleanly) {
  const std::string data = sample_data(1 << 20, 4);
  const std::string frame = compress(data);
  std::string flipped = frame;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
  // A skippable frame: magic 0x184D2A50, then its length, then that many bytes.
  const std::string skippable("\x50\x2a\x4d\x18\x04\x00\x00\x00skip", 12);
  struct Case {
    const char* name;
    std::string input;
    const char* words;
  };
  const Case cases[] = {
      {"empty", "", "not a zstd frame"},
      {"part of the magic number", frame.substr(0, 3), "not a zstd frame"},
      {"the header alone", frame.substr(0, 12), "ends inside its frame"},
      {"cut in the middle", frame.substr(0, frame.size() / 2), "ends inside its frame"},
      {"the checksum's last byte missing", frame.substr(0, frame.size() - 1),
       "ends inside its frame"},
      {"a byte changed in the middle", flipped, nullptr},
      {"a byte after the frame", frame + "x", "more data follows its frame"},
      {"a second frame after the first", frame + compress("more"), "more data follows its frame"},
      {"a skippable frame first", skippable + frame, "not a zstd frame"},
      {"text", "not compressed at all\n", "not a zstd frame"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    expect_refused(decode(test.input, data.size()), test.words);
  }
}

TEST_F(ZstdDecoderTest, AFailureRemovesWhatStoodAtTheOutputAndAMissingInputFails) {
  write_text(output_path(), "an earlier attempt's leftovers");
  expect_refused(decode("not compressed", 14), "not a zstd frame");

  const Result<void> outcome =
      decode_zstd_file(folder_ / "missing.zst", output_path(), 10, ZstdDecodeOptions{});
  ASSERT_FALSE(outcome.ok());
  EXPECT_NE(outcome.error().message.find("missing.zst"), std::string::npos);
  EXPECT_EQ(outcome.error().kind, FailureKind::kLocalFile);
  EXPECT_FALSE(path_exists(output_path()));
}

// The new version of a file: the old one with a stretch rewritten and another inserted, as a
// rebuilt program or an edited data file differs from its predecessor.
std::string edited(const std::string& old_file) {
  std::string new_file = old_file;
  new_file.replace(old_file.size() / 3, 4096, sample_data(4096, 90));
  new_file.insert(old_file.size() / 2, sample_data(20000, 91));
  return new_file;
}

TEST_F(ZstdDecoderTest, DecodesADeltaAgainstTheOldFileAndOnlyAgainstIt) {
  const std::string old_file = sample_data(2 << 20, 5);
  const std::string new_file = edited(old_file);
  // The window reaches over the old file and the new one, as zstd --patch-from sets it.
  const std::string delta = compress(new_file, {.level = 19, .window_log = 23, .prefix = old_file});
  ASSERT_LT(delta.size(), new_file.size() / 20) << "the encoder did not use the old file";

  const Result<void> outcome = decode(delta, new_file.size(), {.prefix = old_file});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(read_text(output_path()) == new_file);

  const std::string other_old_file = sample_data(old_file.size(), 6);
  expect_refused(decode(delta, new_file.size()), nullptr);
  expect_refused(decode(delta, new_file.size(), {.prefix = other_old_file}), nullptr);
}

}  // namespace

TEST(ZstdDeclaredContentSize, ReadsTheHeaderAloneAndOnlyAFrameThatDeclaresIt) {
  const std::string frame = compress(sample_data(100000, 7));
  EXPECT_EQ(zstd_declared_content_size(frame), std::optional<std::uint64_t>(100000));
  EXPECT_EQ(zstd_declared_content_size(std::string_view(frame).substr(0, 18)),
            std::optional<std::uint64_t>(100000))
      << "the header is enough";
  EXPECT_EQ(zstd_declared_content_size(compress("x", {.is_size_in_frame = false})), std::nullopt);
  EXPECT_EQ(zstd_declared_content_size("not a frame at all"), std::nullopt);
  EXPECT_EQ(zstd_declared_content_size(""), std::nullopt);
  std::string skippable = "\x50\x2a\x4d\x18";  // a skippable frame's magic, then its length
  skippable += std::string("\x04\x00\x00\x00", 4) + "abcd";
  EXPECT_EQ(zstd_declared_content_size(skippable), std::nullopt);
}
