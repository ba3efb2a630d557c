#include "window_choice.h"

#include <fcntl.h>
#include <io.h>

// The Windows window comes later: until then every run is headless.
bool RunInWindowIfPossible() { return false; }

// In text mode the C runtime would write each "\n" as "\r\n".
void PrepareTerminalStream(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }
