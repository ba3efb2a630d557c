/*
 * Checks the regular file test on an empty file, a folder and a missing path; the folder's .ini
 * name shows that the name does not decide.
 */
#include "file_status.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class FileStatusTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(FileStatusTest, RegularFileTestTellsFilesFromFolders) {
  write_text(folder / "update.ini", "");
  mkdir((folder / "folder.ini").c_str(), 0755);
  EXPECT_TRUE(is_regular_file(folder / "update.ini"));
  EXPECT_FALSE(is_regular_file(folder / "folder.ini"));
  EXPECT_FALSE(is_regular_file(folder / "missing.ini"));
}

}  // namespace
