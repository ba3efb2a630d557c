/*
 * Moves a prepared file onto its installed name and checks the content, the permissions and that
 * the source is gone, or still there after a refusal. The last test covers the writability check
 * for a folder.
 */
#include "file_placement.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "file_ops.h"
#include "folder_paths.h"
#include "test_support.h"

namespace {

class FilePlacementTest : public ::testing::Test {
 protected:
  TempFolder folder;
};

TEST_F(FilePlacementTest, PutInPlaceKeepsTheInstalledFilesPermissions) {
  write_text(folder / "main.exe", "old");
  // An unusual mode, so that keeping it cannot be mistaken for a default given to new files.
  chmod((folder / "main.exe").c_str(), 0750);
  write_text(folder / "main.tmp", "new");
  ASSERT_TRUE(put_file_in_place(folder / "main.tmp", folder / "main.exe", folder.path()));
  EXPECT_EQ(read_text(folder / "main.exe"), "new");
  EXPECT_EQ(mode_of(folder / "main.exe"), 0750u);
  EXPECT_FALSE(path_exists(folder / "main.tmp"));
}

TEST_F(FilePlacementTest, NewProgramsBecomeExecutableAndOtherFilesDoNot) {
  const struct {
    const char* content;
    // The first literal is split because a hex escape takes every hex digit that follows: the E of
    // ELF would become part of it.
    bool is_executable;
  } cases[] = {{"\x7f"
                "ELF rest of a program",
                true},
               {"#!/bin/sh\necho\n", true},
               {"data", false}};
  for (const auto& c : cases) {
    write_text(folder / "new.tmp", c.content);
    ASSERT_TRUE(put_file_in_place(folder / "new.tmp", folder / "new.bin", folder.path()));
    EXPECT_EQ((mode_of(folder / "new.bin") & 0100) != 0, c.is_executable) << c.content;
    // The next case needs a free name; otherwise it would replace a file and could take over its
    // permissions.
    delete_file(folder / "new.bin");
  }
}

TEST_F(FilePlacementTest, PutInPlaceRefusesToReplaceAFolder) {
  mkdir((folder / "data").c_str(), 0755);
  write_text(folder / "data.tmp", "x");
  EXPECT_FALSE(put_file_in_place(folder / "data.tmp", folder / "data", folder.path()));
  // After a refusal the new content is still at its temporary name.
  EXPECT_TRUE(path_exists(folder / "data.tmp"));
}

TEST_F(FilePlacementTest, PutInPlaceWorksAcrossFileSystems) {
  // /dev/shm is a tmpfs on Linux, so the rename crosses file systems.
  const std::string source = "/dev/shm/freshen-test-" + std::to_string(getpid());
  write_text(source, "from elsewhere");
  write_text(folder / "core.dll", "old");
  // rename(2) cannot do this alone: it fails with EXDEV between file systems, so the bytes have to
  // be copied.
  ASSERT_TRUE(put_file_in_place(source, folder / "core.dll", folder.path()));
  EXPECT_EQ(read_text(folder / "core.dll"), "from elsewhere");
  EXPECT_FALSE(path_exists(source));
  EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"core.dll"});
}

TEST_F(FilePlacementTest, WritableFolderIsToldAndTheProbeLeavesNothing) {
  EXPECT_TRUE(check_folder_writable(folder.path() + "/"));
  EXPECT_TRUE(folder_names(folder.path()).empty());
  const Result<void> absent = check_folder_writable(folder / "absent/");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("absent"), std::string::npos) << absent.error().message;
}

}  // namespace
