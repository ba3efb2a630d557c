#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ini_file.h"
#include "result.h"

/// A manifest whose signature checked out, with the time it was signed.
struct VerifiedManifest {
  IniText text;
  std::uint64_t signed_at = 0;
};

/// The newest signature time that this program folder has accepted, kept in the updater's
/// state file; nothing when none was accepted yet or the file cannot be read.
std::optional<std::uint64_t> ReadTrustMark(const std::string& program_directory);

/// Raises the mark to signed_at, but never past now plus one day: a signature dated far ahead
/// (a wrong clock, a leaked key) must not lock out the releases after it. A mark that is
/// already as high stays. The state file is replaced atomically, never through a link.
Result<void> RaiseTrustMark(const std::string& program_directory, std::uint64_t signed_at,
                            std::uint64_t now);

/// Checks that content is signed by one of trusted_keys (comma-separated minisign public
/// keys; the signature's key id picks the key), that the signature carries a timestamp no
/// older than mark, and that the manifest has not expired by now (an expires field that
/// cannot be read is refused too). Why not, when it fails.
Result<VerifiedManifest> VerifyManifest(std::string content, const std::string& signature_text,
                                        const std::string& trusted_keys,
                                        std::optional<std::uint64_t> mark, std::uint64_t now);
