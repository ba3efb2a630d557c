#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "test_servers.h"
#include "test_support.h"

// What the Windows tests under Wine have beyond test_support.h: the servers that
// run_with_servers starts on loopback beside the test program, and real child processes.

/// The ports of the servers of test_servers.h.
int nginx_port();
int fault_port();

/// Removes a file, or a folder with everything in it (links are removed, not followed).
void remove_all(const std::string& path);

/// Runs a program with arguments and waits for it to end (at most timeout); its exit code,
/// or -1 when it could not be started or did not end in time (it is then ended).
int run_to_exit(const std::string& program, const std::vector<std::string>& arguments,
                std::chrono::seconds timeout = std::chrono::seconds(60));

/// A program started with arguments from its own folder and left running; ended with a hard
/// stop, if it still runs, when the object goes.
class RunningProgram {
 public:
  explicit RunningProgram(const std::string& path, const std::vector<std::string>& arguments = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  bool is_started() const { return is_started_; }
  unsigned long id() const { return id_; }
  /// The exit code once it has ended (waiting at most wait); nothing while it still runs.
  std::optional<unsigned long> exit_code(std::chrono::milliseconds wait) const;
  /// Ends it with a hard stop and waits until it has gone.
  void end();

 private:
  void* process_ = nullptr;
  unsigned long id_ = 0;
  bool is_started_ = false;
};

/// The path of a file beside the running test program.
std::string executable_beside_tests(const std::string& name);

/// The name Wine gives path on the Unix side; empty when not running under Wine.
std::string unix_name_of(const std::string& path);
/// Runs a Unix program (arguments[0], found on PATH) from inside Wine and waits for it; whether
/// it ran and exited with 0. False when not running under Wine.
bool run_unix_program(const std::vector<std::string>& arguments);
/// Plants a Unix symbolic link at link that leads to target (which need not exist), as another
/// program may while Wine runs, which cannot make one itself; false when it could not.
bool plant_unix_link(const std::string& link, const std::string& target);
