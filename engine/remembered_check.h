#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// What the last check kept of update.signed, so that the next one can ask the server whether it
// changed and, when it did not, decide from these bytes (verified again, as if just fetched)
// without moving the manifest once more:
//
//   freshen check 1\n
//   source <SHA-256 of the URL it came from, in hex>\n
//   validator <the server's validator for it>\n
//   <update.signed, byte for byte>
//
// The URL is kept as a hash only: it may carry a password, and a validator is only asked of
// the server that gave it.

struct RememberedCheck {
  std::string source;  // SourceOfUrl of where the object came from
  std::string validator;
  std::string signed_manifest;
};

/// What a URL is remembered by.
std::string SourceOfUrl(std::string_view url);

/// What the file at path holds; nothing when there is none, or it is not one of these files
/// (it is only ever a shortcut: a check without it fetches the whole object). Any thread.
std::optional<RememberedCheck> ReadRememberedCheck(const std::string& path);

/// Replaces the file at path atomically; a validator with a line break is not kept. Any thread.
Result<void> RememberCheck(const std::string& path, const RememberedCheck& check);
