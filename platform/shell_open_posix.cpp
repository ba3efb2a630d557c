#include "shell_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "errno_error.h"
#include "program_run.h"

extern char** environ;

namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The started program must not hold our standard streams open: whoever reads the updater's
// output would otherwise wait for the program too. The child tells why its exec failed
// through a pipe that the exec closes, so that a program which cannot be started is
// reported, not taken as started. Between fork and exec only async-signal-safe calls: the
// other threads' locks are held for ever in the child.
Result<void> spawn_detached(const std::string& program, char* const argv[],
                            const std::string& opened) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno_error("start", opened);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  const pid_t child = fork();
  if (child < 0) {
    const int code = errno;
    close(report[0]);
    close(report[1]);
    return errno_error("start", opened, code);
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    int code = 0;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0) {
      code = errno;
    } else {
      for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
      if (null_fd > 2) close(null_fd);
      sigprocmask(SIG_SETMASK, &no_signals, nullptr);
      execve(program.c_str(), argv, environ);
      code = errno;
    }
    (void)!write(report[1], &code, sizeof code);
    _exit(127);
  }
  close(report[1]);
  int code = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got != static_cast<ssize_t>(sizeof code)) return {};  // closed by a successful exec
  waitpid(child, nullptr, 0);
  return errno_error("start", opened, code);
}

}  // namespace

Result<void> shell_open(const std::string& path) {
  if (is_executable_file(path)) {
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    return spawn_detached(program, argv, path);
  }
  const std::string opener = find_program_on_path("xdg-open");
  if (opener.empty()) {
    return Error{ENOENT, "open " + path +
                             ": not a program, and xdg-open, which opens other "
                             "files, is not installed"};
  }
  std::string opener_copy = opener;
  std::string argument = path;
  char* argv[] = {opener_copy.data(), argument.data(), nullptr};
  return spawn_detached(opener, argv, path);
}
