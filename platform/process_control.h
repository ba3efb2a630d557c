#pragma once

#include <string>
#include <vector>

/// One running process as the system lists it.
struct ProcessEntry {
  int id = 0;
  /// The executable's path when the system tells it, otherwise its name as started.
  std::string image_name;
};

/// The processes running at this moment, each listed once. Empty when they cannot be listed.
std::vector<ProcessEntry> list_running_processes();

/// Asks the process to end, letting it save its data; does not wait for it to go.
/// True when the request was delivered; false when the process is gone or may not be ended.
bool request_process_end(int process_id);
