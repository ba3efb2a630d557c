#pragma once

#include <string>

#include "result.h"

/// Opens a file as the desktop would: a program is started directly, any other file is handed
/// to the desktop's opener. The started program runs detached, in a session of its own, in the
/// caller's working directory, and is never waited for. Why not, with the system's reason,
/// when nothing could be started (a program the system cannot run included).
Result<void> shell_open(const std::string& path);
