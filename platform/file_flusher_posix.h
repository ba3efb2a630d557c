#pragma once

// What each Unix adds to the POSIX flusher (file_flusher_posix.cpp): one flush for a whole
// file system, where the system has one that is known to cover every file on it.

/// Whether flush_file_system_of(fd) writes and flushes the data and size of every file on the
/// file system that holds fd, as fdatasync does for one. False where the system cannot tell.
bool flushes_whole_file_system(int fd);

/// Flushes the whole file system that holds fd; false, with errno set, when the system reports
/// a failure. Only for an fd that flushes_whole_file_system accepted.
bool flush_file_system_of(int fd);
