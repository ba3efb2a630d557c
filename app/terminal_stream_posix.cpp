#include "terminal_stream.h"

// A POSIX stream carries the bytes as they are, and a program started from a terminal has it.
void PrepareTerminalStream(std::FILE*) {}

void PrepareCommandLineStreams() {}
