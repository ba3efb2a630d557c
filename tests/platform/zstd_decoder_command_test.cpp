#include <string>

#include <gtest/gtest.h>

#include "test_support.h"
#include "zstd_decoder.h"

namespace {

// What the zstd command makes decodes too, a --patch-from delta included: it is the format's
// reference encoder, and a publisher may make files with it by hand. The data is real: this
// test program, and a copy of it changed as a rebuild with a small fix changes a program.
TEST(ZstdDecoderCommandTest, DecodesWhatTheZstdCommandMade) {
  TempFolder folder;
  const std::string old_file = read_text("/proc/self/exe");
  ASSERT_GT(old_file.size(), 100000u);
  std::string new_file = old_file;
  new_file.replace(new_file.size() / 4, 64, std::string(64, '\x90'));
  new_file.insert(new_file.size() / 2, "a few bytes that the fix added");
  write_text(folder / "old", old_file);
  write_text(folder / "new", new_file);

  const CommandResult copy = run_command({"zstd", "-q", folder / "new", "-o", folder / "new.zst"});
  ASSERT_EQ(copy.exit_code, 0) << copy.errors;
  const CommandResult delta = run_command({"zstd", "-q", "--patch-from=" + (folder / "old"),
                                           folder / "new", "-o", folder / "new.delta"});
  ASSERT_EQ(delta.exit_code, 0) << delta.errors;
  ASSERT_LT(read_text(folder / "new.delta").size(), new_file.size() / 20);

  Result<void> outcome = decode_zstd_file(folder / "new.zst", folder / "copy", new_file.size());
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(read_text(folder / "copy") == new_file);

  outcome = decode_zstd_file(folder / "new.delta", folder / "rebuilt", new_file.size(),
                             {.prefix = old_file});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message;
  EXPECT_TRUE(read_text(folder / "rebuilt") == new_file);
}

}  // namespace
