#pragma once

#include <cstdio>

/// Readies stream for the headless run's lines, so that they carry the same bytes on every
/// system (UTF-8, each ending in "\n"). Before anything is written to it. One file per system
/// family: terminal_stream_posix.cpp, terminal_stream_win32.cpp.
void PrepareTerminalStream(std::FILE* stream);
