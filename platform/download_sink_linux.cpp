/*
 * Switches cache bypass on an open file and starts write-back without waiting for its end.
 */
#include <fcntl.h>

#include "direct_io.h"

bool set_direct_io(int fd, bool is_direct) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // F_SETFL replaces all status flags, so the current ones are carried over.
  return fcntl(fd, F_SETFL, is_direct ? (flags | O_DIRECT) : (flags & ~O_DIRECT)) == 0;
}

void start_writeback(int fd, std::uint64_t offset, std::uint64_t length) {
  sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                  SYNC_FILE_RANGE_WRITE);
}
