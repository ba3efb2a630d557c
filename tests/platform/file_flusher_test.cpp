/*
 * Queues files with add and collects the outcome with wait, reusing one flusher across rounds to
 * show that neither an error nor an open file carries over.
 */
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
  // Queued after the missing file, so the failure has a good file on either side.
  flusher.add(folder / "b");
  const Result<void> flushed = flusher.wait();
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().message.find(folder / "gone"), std::string::npos)
      << flushed.error().message;

  flusher.add(folder / "a");
  EXPECT_TRUE(flusher.wait()) << "a failure must not stick to the next install";
  EXPECT_TRUE(flusher.wait()) << "nothing queued";
}

TEST(FileFlusherTest, FlushesSmallFilesTogetherAndLargeOnesAloneAndKeepsNoFileOpen) {
  TempFolder folder;
  for (const char* name : {"small-1", "small-2", "small-3"}) write_text(folder / name, name);
  // Exactly at the threshold, the smallest size that the test treats as large.
  write_text(folder / "large", std::string(FileFlusher::kAloneFromBytes, 'x'));
  // Counted before the flusher exists; whatever the listing itself opens is in both counts.
  const std::size_t open_files = folder_entries("/proc/self/fd").size();
  FileFlusher flusher;
  for (int install = 0; install < 2; ++install) {
    for (const char* name : {"small-1", "large", "small-2", "small-3"}) flusher.add(folder / name);
    const Result<void> flushed = flusher.wait();
    EXPECT_TRUE(flushed) << flushed.error().message;
    EXPECT_EQ(folder_entries("/proc/self/fd").size(), open_files) << "install " << install;
  }
}

}  // namespace
