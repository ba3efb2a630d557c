#include "file_flusher.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(FileFlusherTest, ReportsTheFirstFileThatCouldNotBeFlushedAndStartsAfreshAfterwards) {
  TempFolder folder;
  write_text(folder / "a", "a");
  write_text(folder / "b", "b");
  FileFlusher flusher;
  flusher.add(folder / "a");
  flusher.add(folder / "gone");
  flusher.add(folder / "b");
  const Result<void> flushed = flusher.wait();
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().message.find(folder / "gone"), std::string::npos) << flushed.error().message;

  flusher.add(folder / "a");
  EXPECT_TRUE(flusher.wait()) << "a failure must not stick to the next install";
  EXPECT_TRUE(flusher.wait()) << "nothing queued";
}

}  // namespace
