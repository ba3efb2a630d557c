#pragma once

#include <sys/stat.h>

#include "file_status.h"

/// The stamp of a regular file from what fstat or lstat told of it, taken now.
FileStamp stamp_of(const struct stat& info);
