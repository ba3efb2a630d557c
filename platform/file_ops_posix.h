#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <string>

#include "result.h"

// What file_ops_posix.cpp lends the other POSIX file services (file_placement_posix.cpp):
// owned descriptors, temporary files beside a target, and durable renames. Within platform/
// only.

/// An open file descriptor, closed when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int value) : fd(value) {}
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

/// The folder that holds path: "." for a bare name.
std::string folder_of(const std::string& path);

/// Flushes the folder itself, as a rename is only durable once the folder that holds the name
/// is flushed too. Failures are not reported: the rename itself has happened.
void flush_folder(const std::string& folder_path);

/// Creates a new file of its own beside path, readable by the owner alone, and opens it into
/// fd; its name, or why it could not be made.
Result<std::string> make_sibling_temporary(const std::string& path, int& fd);

/// The process's file mode creation mask, which only setting it can tell.
mode_t current_umask();
