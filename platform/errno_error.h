#pragma once

#include <cerrno>
#include <cstring>
#include <string>

#include "result.h"

/// The Error for a system call on a file that failed: the operation, the path and the text of
/// code, which is errno unless the caller saved it before errno could change. A local fault.
inline Error errno_error(const std::string& operation, const std::string& path, int code = errno) {
  return Error{code, operation + " " + path + ": " + std::strerror(code), FailureKind::kLocalFile};
}
