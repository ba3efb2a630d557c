#include "terminal_stream.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace {

bool goes_nowhere(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

// In text mode the C runtime would write each "\n" as "\r\n".
void PrepareTerminalStream(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

// A redirected stream (a pipe, a file) is handed over by whoever started the updater. A command
// prompt hands a GUI program nothing, so it would print nowhere: it borrows the prompt's console,
// which `start /wait` keeps from printing its prompt in between.
void PrepareCommandLineStreams() {
  const bool is_output_lost = goes_nowhere(STD_OUTPUT_HANDLE);
  const bool is_error_lost = goes_nowhere(STD_ERROR_HANDLE);
  if ((is_output_lost || is_error_lost) && AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (is_output_lost) std::freopen("CONOUT$", "w", stdout);
    if (is_error_lost) std::freopen("CONOUT$", "w", stderr);
  }
  PrepareTerminalStream(stdout);
  PrepareTerminalStream(stderr);
}
