/*
 * Runs real programs, mostly the system's shell, to check argument passing, exit codes and errors,
 * and then the search through PATH. An exit code, even a nonzero one, is a value; failing to start
 * or dying from a signal is an error.
 */
#include "program_run.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_support.h"
#include "text_lines.h"

namespace {

// Arguments that a shell would split, expand or run arrive as they were given.
TEST(ProgramRunTest, ArgumentsArriveAsGivenAndTheExitCodeComesBack) {
  const std::string shell = find_program_on_path("sh");
  ASSERT_FALSE(shell.empty());
  TempFolder folder;
  const std::vector<std::string> given = {"plain",       "two words",  "",         "quote\"inside",
                                          "back\\slash", "trailing\\", "$HOME",    "; exit 9",
                                          "--",          "-x",         "说明 文件"};
  // After -c and the script, the shell takes the next argument as $0, here the output file, and
  // the rest as "$@". printf repeats its format for each argument, so each gets a line of its own
  // in brackets, and the empty one shows as [].
  std::vector<std::string> arguments = {"-c", "printf '[%s]\\n' \"$@\" > \"$0\"", folder / "out"};
  arguments.insert(arguments.end(), given.begin(), given.end());
  const Result<int> ran = run_program(shell, arguments);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran.value(), 0);
  std::vector<std::string> expected;
  for (const std::string& argument : given) expected.push_back("[" + argument + "]");
  EXPECT_EQ(lines_in(read_text(folder / "out")), expected);

  const Result<int> exited = run_program(shell, {"-c", "exit 7"});
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited.value(), 7);
}

TEST(ProgramRunTest, AProgramThatCannotStartOrIsKilledIsAnError) {
  TempFolder folder;
  const Result<int> missing = run_program(folder / "absent", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find(folder / "absent"), std::string::npos)
      << missing.error().message;
  // $$ is the shell's own process id, so it ends itself with SIGTERM, which is signal 15.
  const Result<int> killed = run_program(find_program_on_path("sh"), {"-c", "kill -TERM $$"});
  ASSERT_FALSE(killed);
  EXPECT_NE(killed.error().message.find("signal 15"), std::string::npos) << killed.error().message;
}

// A file that is not executable, a folder, and the working folder (an empty entry) are passed
// over; the first folder that holds the program wins.
TEST(ProgramRunTest, OnlyExecutableFilesInThePathFoldersAreFound) {
  TempFolder first, second;
  write_text(first / "tool", "#!/bin/sh\n");
  std::filesystem::create_directories(first / "folder-tool");
  write_text(second / "tool", "#!/bin/sh\n");
  write_text(second / "folder-tool", "#!/bin/sh\n");
  chmod((second / "tool").c_str(), 0755);
  chmod((second / "folder-tool").c_str(), 0755);
  const std::string saved = std::getenv("PATH");
  // Empty entries stand at the start, in the middle and at the end, since each is a separate edge
  // for the splitting.
  setenv("PATH", (":" + first.path() + "::" + second.path() + ":").c_str(), 1);
  const std::string tool = find_program_on_path("tool");
  const std::string folder_tool = find_program_on_path("folder-tool");
  // With both copies executable, the order of the folders decides.
  chmod((first / "tool").c_str(), 0755);
  const std::string executable_first = find_program_on_path("tool");
  const std::string absent = find_program_on_path("absent");
  // Only the empty entries could lead to the working folder, which holds it.
  const std::filesystem::path working_folder = std::filesystem::current_path();
  // This has to follow the chmod above: the tool here must be executable, or it would be passed
  // over for that reason alone.
  std::filesystem::current_path(first.path());
  setenv("PATH", (":" + second.path() + ":").c_str(), 1);
  const std::string in_working_folder = find_program_on_path("tool");
  // PATH and the working folder belong to the whole process, so both are put back before the
  // collected results are checked.
  std::filesystem::current_path(working_folder);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(tool, second / "tool");
  EXPECT_EQ(folder_tool, second / "folder-tool");
  EXPECT_EQ(executable_first, first / "tool");
  EXPECT_EQ(absent, "");
  EXPECT_EQ(in_working_folder, second / "tool");
}

}  // namespace
