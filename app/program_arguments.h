#pragma once

#include <string>
#include <vector>

// The command line as each system hands it over. One file per system family:
// program_arguments_posix.cpp, program_arguments_win32.cpp.

/// The arguments the program was started with, in UTF-8, without the program's own name.
/// argc and argv are main's; Windows reads its own wide command line instead, so that any
/// text arrives whatever the code page. UI thread.
std::vector<std::string> read_program_arguments(int argc, char** argv);

/// Whether this system's programs take their options spelled with a slash as well (/quiet for
/// --quiet), as Windows programs do. On Linux such an argument is a path.
bool takes_slash_options();
