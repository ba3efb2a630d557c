#include "terminal_stream.h"

// A POSIX stream carries the bytes as they are.
void PrepareTerminalStream(std::FILE*) {}
