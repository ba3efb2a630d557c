// Running a tool on Windows, where a program gets one command line and the C runtime splits
// it: every argument must come back whole from the quoting.
#include "program_run.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "test_support.h"
#include "text_lines.h"
#include "wide_string_win32.h"

namespace {

std::string helper_beside_tests() {
  wchar_t own_path[32768];
  const DWORD length = GetModuleFileNameW(nullptr, own_path, 32768);
  std::wstring path(own_path, length);
  path.resize(path.find_last_of(L'\\') + 1);
  return wide_to_utf8(path + L"test_helper.exe");
}

// The helper's echo mode takes its output file first and writes one bracketed line per later
// argument, so an empty argument still shows as [] and an end space stays visible. No given
// argument may hold a newline, since the file is compared line by line. Exit code 5 shows that the
// echo branch ran; an unknown mode ends with 2.
TEST(ProgramRunWin32Test, ArgumentsArriveWholeThroughTheCommandLine) {
  TempFolder folder;
  const std::vector<std::string> given = {
      "plain",       "two words", "",          "quote\"inside", "\"",     "back\\slash",
      "trailing\\",  "two\\\\",   "\\\"",      "a\\\\\"b",      "%PATH%", "^&|<>",
      "tab\tinside", "--",        "说明 文件", "end space "};
  std::vector<std::string> arguments = {"echo", folder / "out"};
  arguments.insert(arguments.end(), given.begin(), given.end());
  const Result<int> ran = run_program(helper_beside_tests(), arguments);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(ran.value(), 5);
  std::vector<std::string> expected;
  for (const std::string& argument : given) expected.push_back("[" + argument + "]");
  EXPECT_EQ(lines_in(read_text(folder / "out")), expected);
}

// A failed start must give an error naming the program, not an exit code. The search gives an
// empty string for no match, and the cmd.exe comparison is case-sensitive.
TEST(ProgramRunWin32Test, AProgramThatCannotStartIsAnErrorAndPathIsSearchedForExe) {
  TempFolder folder;
  const Result<int> missing = run_program(folder / "absent.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("absent.exe"), std::string::npos);
  EXPECT_EQ(find_program_on_path("freshen-no-such-program"), "");
  const std::string found = find_program_on_path("cmd");
  EXPECT_NE(found.find("cmd.exe"), std::string::npos) << found;
}

}  // namespace
