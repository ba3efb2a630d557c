#pragma once

#include <cstdio>

/// Readies stream for the headless run's lines, so that they carry the same bytes on every
/// system (UTF-8, each ending in "\n"). Before anything is written to it. One file per system
/// family: terminal_stream_posix.cpp, terminal_stream_win32.cpp.
void PrepareTerminalStream(std::FILE* stream);

/// Readies standard output and standard error for what the updater prints when asked on the
/// command line (--about, a bad argument), as PrepareTerminalStream does. On Windows, where the
/// updater is a GUI program that gets no console of its own, a stream that goes nowhere is
/// sent to the console of the program that started it, if it has one. Before anything is
/// written to either.
void PrepareCommandLineStreams();
