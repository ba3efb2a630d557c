/*
 * Copies argv without the program's name; argc 0 gives an empty list.
 */
#include "program_arguments.h"

std::vector<std::string> read_program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool takes_slash_options() { return false; }
