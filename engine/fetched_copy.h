#pragma once

#include <string>

#include "declared_file.h"
#include "result.h"

/// Writes into temporary, as a download is written, a copy of source: a file that this run has
/// already fetched and verified for another entry with the same content. The bytes are checked
/// against declared again as they are read, so a source changed since is never copied; on any
/// failure nothing is left at temporary.
Result<void> CopyFetchedFile(const std::string& source, const std::string& temporary,
                             const DeclaredFile& declared);
