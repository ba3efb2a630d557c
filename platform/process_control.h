#pragma once

#include <chrono>
#include <string>
#include <vector>

/// One running process as the system lists it.
struct ProcessEntry {
  int id = 0;
  /// The executable's path when the system tells it, otherwise its name as started.
  std::string image_name;
  /// What the process may run as a script, where an interpreter is the executable (Linux:
  /// "sh main.exe", or a "#!" script started directly, which the system starts as its
  /// interpreter with the script's path): its first argument after the program's own name
  /// that does not start with '-', made absolute against the process's working folder. Only
  /// for processes this user may end; empty otherwise, when there is no such argument, and
  /// on Windows, where a program is its executable.
  std::string script_path;
};

/// Whether two executable names name one file on this system: compared exactly on Linux,
/// where MAIN.EXE and main.exe are two files, and without ASCII case on Windows. Any thread.
bool is_same_program_name(const std::string& first, const std::string& second);

/// The processes running at this moment, each listed once. Empty when they cannot be listed.
std::vector<ProcessEntry> list_running_processes();

/// Asks the process to end, letting it save its data; does not wait for it to go.
/// True when the request was delivered; false when the process is gone or may not be ended.
/// A process asked is remembered for wait_for_ended_processes. Any thread.
bool request_process_end(int process_id);

/// Waits, at most timeout, until every process that request_process_end has asked to end has
/// exited, so that the files it ran from and had loaded are free. True when all have (also
/// when none was asked); the processes that have exited are forgotten. Any thread.
bool wait_for_ended_processes(std::chrono::milliseconds timeout);
