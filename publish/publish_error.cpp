/*
 * Ends a command with one bad-input error for all its problems, or writes a warning and lets the
 * command go on. A single problem is thrown without the count.
 */
#include "publish_error.h"

#include <cstdio>

void refuse_all(const std::vector<std::string>& problems) {
  if (problems.empty()) return;
  if (problems.size() == 1) throw bad_input(problems.front());
  std::string lines;
  for (const std::string& problem : problems) lines += problem + "\n";
  throw bad_input(lines + std::to_string(problems.size()) +
                  " problems, each on a line above; nothing was written");
}

void warn(const std::string& message) {
  std::fprintf(stderr, "%swarning: %s\n", kErrorPrefix, message.c_str());
}
