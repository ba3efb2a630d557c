/*
 * Finds a program in the folders of PATH and runs one as a child process, blocking until it ends.
 * The steps are separate: run_program takes a path and searches nothing. An exit code, even a
 * nonzero one, is a value; a failed start or wait and an end by signal are errors.
 */
#include "program_run.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "errno_error.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string find_program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    // An empty entry would mean the working folder, which a publisher does not expect to run.
    if (end > start) {
      const std::string candidate = folders.substr(start, end - start) + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    // For "/bin" end is 4, so start becomes 5, past the size, and the loop stops.
    start = end + 1;
  }
  return {};
}

Result<int> run_program(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> words = {program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into words, which must stay unchanged until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn returns its error number instead of setting errno, so code is handed on.
  const int code = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (code != 0) return errno_error("start", program, code);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal handled here can interrupt the wait while the child still runs; waiting again gets
    // its status.
    if (errno != EINTR) return errno_error("wait for", program);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return Error{signal_number, program + " was ended by signal " + std::to_string(signal_number) +
                                  " (" + strsignal(signal_number) + ")"};
}
