#pragma once

#include <windows.h>

#include "file_status.h"

/// The stamp of the regular file open in file, whose information info holds, taken now.
FileStamp stamp_of(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info);
