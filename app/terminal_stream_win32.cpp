#include "terminal_stream.h"

#include <fcntl.h>
#include <io.h>

// In text mode the C runtime would write each "\n" as "\r\n".
void PrepareTerminalStream(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }
