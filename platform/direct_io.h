#pragma once

#include <cstdint>

// The two calls of the POSIX download sink that only some systems have. A system without them
// answers false and does nothing: its downloads then go through the page cache, which the
// flush before each file is put in place empties.

/// Switches the writes to fd past the page cache, straight to the device, or back; false
/// where the system or the file system cannot.
bool set_direct_io(int fd, bool is_direct);

/// Starts writing the byte range of fd to the disk without waiting for it, so that the flush
/// at the end finds little left to do.
void start_writeback(int fd, std::uint64_t offset, std::uint64_t length);
