/*
 * Exercises the atomic write and the range reader on real files in a temporary folder. The write
 * is judged by content, permissions and what else is left in the folder, after success and after
 * failure; the reader by which ranges and which kinds of path it accepts.
 */
#include "file_ops.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class FileOpsTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(FileOpsTest, AtomicWriteReplacesContentAndKeepsPermissions) {
  write_text(folder / "update.ini", "old");
  chmod((folder / "update.ini").c_str(), 0600);
  ASSERT_TRUE(write_file_atomically(folder / "update.ini", "new"));
  EXPECT_EQ(read_text(folder / "update.ini"), "new");
  EXPECT_EQ(mode_of(folder / "update.ini"), 0600u);
  // The complete listing shows that no temporary file stays behind.
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(FileOpsTest, FailedAtomicWriteLeavesTheOldFileAndNoLeftovers) {
  EXPECT_FALSE(write_file_atomically(folder / "missing/update.ini", "new"));
  EXPECT_FALSE(path_exists(folder / "missing"));
  write_text(folder / "update.ini", "old");
  // Without write permission on the folder no file can be created or renamed in it. Root is not
  // held to that, hence the ordinary user below, whose 1 means that the write failed.
  chmod(folder.path().c_str(), 0555);
  EXPECT_EQ(run_as_ordinary_user(
                [&] { return write_file_atomically(folder / "update.ini", "new") ? 0 : 1; }),
            1);
  EXPECT_EQ(read_text(folder / "update.ini"), "old");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(FileOpsTest, RangeReaderReadsRangesInAnyOrderAndNothingPastTheEnd) {
  write_text(folder / "data.dat", "0123456789abcdef");
  FileRangeReader reader;
  ASSERT_TRUE(reader.open(folder / "data.dat"));
  const struct {
    std::uint64_t offset;
    std::size_t size;
    const char* bytes;  // nothing: the read fails
  } reads[] = {
      {10, 6, "abcdef"}, {0, 3, "012"},           {15, 1, "f"}, {3, 0, ""}, {14, 3, nullptr},
      {16, 1, nullptr},  {1ull << 40, 1, nullptr}};
  // The file has 16 bytes. Six from 10 end exactly there and succeed; three from 14 would end at
  // 17 and fail, although two of them exist. An empty read succeeds.
  for (const auto& read : reads) {
    std::string out(read.size, '\0');
    const Result<void> done = reader.read_at(read.offset, out.data(), out.size());
    EXPECT_EQ(static_cast<bool>(done), read.bytes != nullptr) << read.offset;
    if (done && read.bytes) {
      EXPECT_EQ(out, read.bytes);
    }
  }
}

TEST_F(FileOpsTest, RangeReaderOpensNoLinkNorFolder) {
  write_text(folder / "data.dat", "bytes");
  std::filesystem::create_symlink(folder / "data.dat", folder / "link.dat");
  std::filesystem::create_directory(folder / "folder.dat");
  for (const char* name : {"link.dat", "folder.dat", "missing.dat"}) {
    FileRangeReader reader;
    EXPECT_FALSE(reader.open(folder / name)) << name;
  }
}

}  // namespace
