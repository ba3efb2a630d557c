/*
 * Takes the executable's path from the link /proc/self/exe and cuts the folder out of it.
 */
#include "program_directory.h"

#include <unistd.h>

std::string running_executable_path() {
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  // readlink writes no closing NUL, so the length bounds the text.
  return std::string(path, static_cast<std::size_t>(length));
}

std::string running_executable_folder() {
  const std::string executable = running_executable_path();
  if (executable.empty()) return {};
  // The + 1 keeps the slash: /opt/app/main gives /opt/app/.
  return executable.substr(0, executable.rfind('/') + 1);
}
