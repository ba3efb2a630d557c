#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result.h"
#include "update_names.h"

// The manifest and its signature as one file, so that what a cache hands out is always a
// manifest with its own signature, never one with the signature of the release before:
//
//   freshen signed 1 <the manifest's length in bytes, in decimal>\n
//   <the manifest's bytes><the signature file's bytes>
//
// Both parts are copied byte for byte from update.txt and update.txt.minisig, so the file
// holds nothing that those two do not, and the signature is checked as ever.

/// The longest such file: its first line, the longest manifest and the longest signature.
inline constexpr std::size_t kMaxSignedManifestBytes = 64 + kMaxManifestBytes + kMaxSignatureBytes;

/// The two parts, each exactly as in its own file.
struct SignedManifest {
  std::string manifest;
  std::string signature;
};

/// The file that holds manifest and signature. Any thread.
std::string FormatSignedManifest(std::string_view manifest, std::string_view signature);

/// The two parts of such a file; why not when it is not exactly as written above: another
/// first line, a length with a sign or leading zeros, a length that is not the manifest's, a
/// manifest or a signature past the updater's limits, an empty part. Any thread.
Result<SignedManifest> ParseSignedManifest(std::string_view bytes);
