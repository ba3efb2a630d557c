#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The trusted comment of a minisign signature: tab-separated "name:value" fields, covered by
// the global signature, so a reader may rely on them once the signature is checked. minisign
// writes "timestamp:SECONDS\tfile:NAME" (newer versions append "\thashed"); the publisher adds
// "expires:SECONDS" so that a client can tell a current manifest from a replayed old one.

/// The fields of a trusted comment that a client acts on, in seconds since 1970 (UTC).
struct TrustedComment {
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> expires;
  /// An expires field is there but cannot be read: a reader must refuse the signature, as it
  /// refuses one without a timestamp, rather than take it for one that never expires.
  bool is_expires_unreadable = false;
};

/// Reads the timestamp and expires fields. A field that is missing, not a plain unsigned
/// decimal number, beyond 64 bits or given more than once reads as absent (for expires, all
/// but missing also sets is_expires_unreadable); fields of other names are ignored. Never
/// fails. Any thread.
TrustedComment ParseTrustedComment(std::string_view text);

/// The trusted comment for a signature made at timestamp of the file file_name, with an
/// expires field when expires is given. file_name must hold no tab or line break, which would
/// read as a field or line of its own. Any thread.
std::string FormatTrustedComment(std::uint64_t timestamp, std::string_view file_name,
                                 std::optional<std::uint64_t> expires);
