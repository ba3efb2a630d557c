#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ini_file.h"
#include "result.h"

/// A manifest whose signature checked out, with the time it was signed and, when the
/// publisher gave one, the time it expires.
struct VerifiedManifest {
  IniText text;
  std::uint64_t signed_at = 0;
  std::optional<std::uint64_t> expires;
};

/// The newest signature time that an updater has accepted, kept in its state file
/// (freshen.state in its program folder); nothing when none was accepted yet (no state file,
/// or no mark in it). A state file that is there but cannot be read is an error: a run must
/// not go on without the floor it keeps against replayed old manifests.
Result<std::optional<std::uint64_t>> ReadTrustMark(const std::string& state_file);

/// Raises the mark to signed_at, but never past now plus one day: a signature dated far ahead
/// (a wrong clock, a leaked key) must not lock out the releases after it. A mark that is
/// already as high stays. The state file is replaced atomically, never through a link.
Result<void> RaiseTrustMark(const std::string& state_file, std::uint64_t signed_at,
                            std::uint64_t now);

/// Checks that content is signed by one of trusted_keys (comma-separated minisign public
/// keys; the signature's key id picks the key), that the signature carries a timestamp no
/// older than mark, and that the manifest has not expired by now (an expires field that
/// cannot be read is refused too). Why not, when it fails. The one rule: the updater applies
/// it, and so does the publisher's verify.
Result<VerifiedManifest> VerifyManifest(std::string content, const std::string& signature_text,
                                        const std::string& trusted_keys,
                                        std::optional<std::uint64_t> mark, std::uint64_t now);

/// A time in seconds since 1970 as the reasons above tell it.
std::string DescribeTime(std::uint64_t seconds);
