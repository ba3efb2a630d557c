#include "file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

mode_t mode_of(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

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
  EXPECT_EQ(run_as_ordinary_user([&] { return write_file_atomically(folder / "update.ini", "new") ? 0 : 1; }), 1);
  EXPECT_EQ(read_text(folder / "update.ini"), "old");
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"update.ini"});
}

TEST_F(FileOpsTest, PutInPlaceKeepsTheInstalledFilesPermissions) {
  write_text(folder / "main.exe", "old");
  chmod((folder / "main.exe").c_str(), 0750);
  write_text(folder / "main.tmp", "new");
  ASSERT_TRUE(put_file_in_place(folder / "main.tmp", folder / "main.exe", folder.path()));
  EXPECT_EQ(read_text(folder / "main.exe"), "new");
  EXPECT_EQ(mode_of(folder / "main.exe"), 0750u);
  EXPECT_FALSE(path_exists(folder / "main.tmp"));
}

TEST_F(FileOpsTest, NewProgramsBecomeExecutableAndOtherFilesDoNot) {
  const struct {
    const char* content;
    bool is_executable;
  } cases[] = {{"\x7f" "ELF rest of a program", true}, {"#!/bin/sh\necho\n", true}, {"data", false}};
  for (const auto& c : cases) {
    write_text(folder / "new.tmp", c.content);
    ASSERT_TRUE(put_file_in_place(folder / "new.tmp", folder / "new.bin", folder.path()));
    EXPECT_EQ((mode_of(folder / "new.bin") & 0100) != 0, c.is_executable) << c.content;
    delete_file(folder / "new.bin");
  }
}

TEST_F(FileOpsTest, PutInPlaceRefusesToReplaceAFolder) {
  mkdir((folder / "data").c_str(), 0755);
  write_text(folder / "data.tmp", "x");
  EXPECT_FALSE(put_file_in_place(folder / "data.tmp", folder / "data", folder.path()));
  EXPECT_TRUE(path_exists(folder / "data.tmp"));
}

TEST_F(FileOpsTest, PutInPlaceWorksAcrossFileSystems) {
  // /dev/shm is a tmpfs on Linux, so the rename crosses file systems.
  const std::string source = "/dev/shm/freshen-test-" + std::to_string(getpid());
  write_text(source, "from elsewhere");
  write_text(folder / "core.dll", "old");
  ASSERT_TRUE(put_file_in_place(source, folder / "core.dll", folder.path()));
  EXPECT_EQ(read_text(folder / "core.dll"), "from elsewhere");
  EXPECT_FALSE(path_exists(source));
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"core.dll"});
}

TEST_F(FileOpsTest, RegularFileTestTellsFilesFromFolders) {
  write_text(folder / "update.ini", "");
  mkdir((folder / "folder.ini").c_str(), 0755);
  EXPECT_TRUE(is_regular_file(folder / "update.ini"));
  EXPECT_FALSE(is_regular_file(folder / "folder.ini"));
  EXPECT_FALSE(is_regular_file(folder / "missing.ini"));
}

TEST_F(FileOpsTest, WritableFolderIsToldAndTheProbeLeavesNothing) {
  EXPECT_TRUE(check_folder_writable(folder.path() + "/"));
  EXPECT_TRUE(folder_names(folder.path()).empty());
  const Result<void> absent = check_folder_writable(folder / "absent/");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("absent"), std::string::npos) << absent.error().message;
}

}  // namespace
