#include "file_ops.h"

#include <sys/stat.h>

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
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(FileOpsTest, FailedAtomicWriteLeavesTheOldFileAndNoLeftovers) {
  EXPECT_FALSE(write_file_atomically(folder / "missing/update.ini", "new"));
  EXPECT_FALSE(path_exists(folder / "missing"));
  write_text(folder / "update.ini", "old");
  chmod(folder.path().c_str(), 0555);
  EXPECT_EQ(run_as_ordinary_user(
                [&] { return write_file_atomically(folder / "update.ini", "new") ? 0 : 1; }),
            1);
  EXPECT_EQ(read_text(folder / "update.ini"), "old");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

}  // namespace
