#pragma once

#include <cstddef>
#include <cstdint>

// The names and limits that the updater and the publisher agree on.

/// On the server, in the update folder.
inline constexpr const char* kManifestName = "update.txt";
inline constexpr const char* kSignatureName = "update.txt.minisig";
/// Both of them in one file (signed_manifest.h), so that no cache pairs a manifest with another
/// manifest's signature.
inline constexpr const char* kSignedManifestName = "update.signed";

/// In the program folder.
inline constexpr const char* kManifestCopyName = "update.tmp";
inline constexpr const char* kSignatureCopyName = "update.tmp.minisig";
/// The copy of update.signed, read once and removed: a name of the updater's own, so that no
/// release can list it.
inline constexpr const char* kSignedManifestCopyName = "freshen.signed.tmp";
inline constexpr const char* kRecordName = "update.ini";
inline constexpr const char* kLogName = "freshen.log";
/// The updater's own state: the newest signature time accepted, what the installed files were
/// found to hold, and the downloads cut off that the next run continues.
inline constexpr const char* kStateName = "freshen.state";
/// The last update.signed that verified, with the server's validator for it, so that a check
/// can ask whether it changed (remembered_check.h).
inline constexpr const char* kRememberedCheckName = "freshen.check";

/// Every other file that the updater keeps in the program folder, now or later, starts with
/// this (letter case aside), in any folder: a release may not list such a name.
/// The server folder's own names (freshen.objects, freshen.history) start with it too.
inline constexpr const char* kOwnFilePrefix = "freshen.";
/// The updater itself, which a release may list to replace it (on Linux, on Windows): only at
/// the top of the program folder.
inline constexpr const char* kUpdaterProgramNames[] = {"freshen", "freshen.exe"};

/// A fixed name the updater uses at the top of the program folder, or that the manifest takes
/// on the server, with what it holds; a release may not list it.
struct UpdaterFileName {
  const char* name;
  const char* holds;
};
inline constexpr UpdaterFileName kUpdaterFileNames[] = {
    {kRecordName, "its record of the installed versions"},
    {kManifestCopyName, "its copy of the manifest"},
    {kSignatureCopyName, "its copy of the manifest's signature"},
    {kManifestName, "the manifest on the server"},
    {kSignatureName, "the manifest's signature on the server"},
    {kSignedManifestName, "the manifest and its signature in one file on the server"},
};

/// Sections of the manifest and the record.
inline constexpr const char* kProgramSection = "update";
inline constexpr const char* kPatchSection = "packet";

/// A manifest is a few lines per file; a larger answer is refused so it cannot fill the disk,
/// and the publisher refuses to sign a larger one. A file takes twice its name's length plus
/// about 75 bytes: some 7,700 files with 30-character names fit.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
/// A minisign signature file is a few hundred bytes.
inline constexpr std::size_t kMaxSignatureBytes = 16 * 1024;
/// The log keeps its newest half once it would grow past this.
inline constexpr std::uint64_t kMaxLogBytes = 256 * 1024;
