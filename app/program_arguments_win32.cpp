/*
 * Splits the process's wide command line and converts the arguments to UTF-8.
 */
#include "program_arguments.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <shellapi.h>

#include <memory>

#include "wide_string_win32.h"

std::vector<std::string> read_program_arguments(int, char**) {
  int count = 0;
  // One LocalFree releases the array and its strings together.
  const std::unique_ptr<wchar_t*, decltype(&LocalFree)> arguments(
      CommandLineToArgvW(GetCommandLineW(), &count), &LocalFree);
  std::vector<std::string> texts;
  // A failed split leaves null, giving an empty list.
  for (int i = 1; arguments && i < count; ++i) texts.push_back(wide_to_utf8(arguments.get()[i]));
  return texts;
}

bool takes_slash_options() { return true; }
