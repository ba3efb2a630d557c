// The updater as a build for the tests of asking for an administrator's rights, which no test
// can answer at a real prompt. FRESHEN_TEST_ELEVATION answers the prompt: "decline", or
// "accept" (Windows then starts the copy through its own request, which Wine grants without a
// prompt; elsewhere it runs as a plain child, with FRESHEN_TEST_IN_COPY=1). Each request is written
// to standard error. FRESHEN_TEST_LIMITED_USER=1 has the run that decides take the program folder
// for one this user may not change, as a limited user's run under Program Files does; the copy,
// started with the install-only option, sees the folder as it is.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "elevated_install.h"
#include "elevated_run.h"
#include "file_placement.h"
#include "program_arguments.h"
#include "update_run.h"

#ifdef _WIN32
Result<int> run_copy(const std::vector<std::string>& arguments) {
  return run_this_program_elevated(arguments);
}
#else
#include <spawn.h>
#include <sys/wait.h>

#include "program_directory.h"

extern char** environ;

Result<int> run_copy(const std::vector<std::string>& arguments) {
  const std::string program = running_executable_path();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Marks what the copy starts, so that a test can tell who launched the program.
  std::vector<char*> environment{const_cast<char*>("FRESHEN_TEST_IN_COPY=1")};
  for (char** variable = environ; *variable != nullptr; ++variable)
    environment.push_back(*variable);
  environment.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) !=
      0) {
    return Error{0, "could not start " + program};
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return Error{0, program + " did not end by itself"};
  }
  return WEXITSTATUS(status);
}
#endif

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = read_program_arguments(argc, argv);
  bool is_copy = false;
  for (const std::string& argument : arguments) {
    is_copy = is_copy || argument == kInstallOnlyOption || argument == "/install-only";
  }
  if (!is_copy) {
    Elevation.can_ask = [] { return true; };
    const char* limited = std::getenv("FRESHEN_TEST_LIMITED_USER");
    if (limited != nullptr && std::string(limited) == "1") {
      Elevation.check_writable = [](const std::string& folder) -> Result<void> {
        return Error{0, folder_not_writable_message(folder, "a limited user, as the test has it"),
                     FailureKind::kLocalFile};
      };
    }
    Elevation.run_elevated = [](const std::vector<std::string>& copy_arguments) -> Result<int> {
      std::string line = "freshen-elevating: asked for an administrator's rights to run";
      for (const std::string& argument : copy_arguments) line += " " + argument;
      std::fprintf(stderr, "%s\n", line.c_str());
      const char* answer = std::getenv("FRESHEN_TEST_ELEVATION");
      if (answer != nullptr && std::string(answer) == "accept") return run_copy(copy_arguments);
      return Error{kElevationDeclinedCode, "the prompt for an administrator's rights was declined"};
    };
  }
  _exit(run_from_command_line(arguments));
}
