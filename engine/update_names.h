#pragma once

#include <cstddef>
#include <cstdint>

// The names and limits that the updater and the publisher agree on.

/// On the server, in the update folder.
inline constexpr const char* kManifestName = "update.txt";
inline constexpr const char* kSignatureName = "update.txt.minisig";

/// In the program folder.
inline constexpr const char* kManifestCopyName = "update.tmp";
inline constexpr const char* kRecordName = "update.ini";
inline constexpr const char* kLogName = "freshen.log";
/// The updater's own state: the newest signature time accepted, what the installed files were
/// found to hold, and the downloads cut off that the next run continues.
inline constexpr const char* kStateName = "freshen.state";

/// Sections of the manifest and the record.
inline constexpr const char* kProgramSection = "update";
inline constexpr const char* kPatchSection = "packet";

/// A manifest is a few lines per file; a larger answer is refused so it cannot fill the disk.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
/// A minisign signature file is a few hundred bytes.
inline constexpr std::size_t kMaxSignatureBytes = 16 * 1024;
/// The log keeps its newest half once it would grow past this.
inline constexpr std::uint64_t kMaxLogBytes = 256 * 1024;
