#pragma once

#include <string>

/// Opens a file as the desktop would: a program is started directly, any other file is handed
/// to the desktop's opener. The started program runs detached, in a session of its own, in the
/// caller's working directory, and is never waited for. False when nothing could be started.
bool shell_open(const std::string& path);
