#include "file_flusher.h"

#include <windows.h>

#include <memory>

#include "wide_string_win32.h"

// Windows offers no flush of a whole volume to an ordinary user, so every file is flushed on
// its own (FlushFileBuffers), on the flusher's thread while the next download arrives.

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

}  // namespace

Result<void> FileFlusher::flush_or_batch(const std::string& path) {
  // Writing is needed for the flush; the download is ours and closed, so nothing else shares it.
  HANDLE opened = CreateFileW(system_path(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return last_windows_error("open", path);
  std::unique_ptr<void, HandleCloser> file(opened);
  if (!FlushFileBuffers(file.get())) return last_windows_error("flush", path);
  return {};
}

Result<void> FileFlusher::flush_batches() { return {}; }
