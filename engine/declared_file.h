#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto.h"
#include "file_status.h"

/// What the signed manifest says a listed file is: its size and its SHA-256. Each section has
/// a companion section (update.hashes, packet.hashes) holding, under the listed name, the
/// value "<size in bytes> <sha256 in lowercase hex>".
struct DeclaredFile {
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

/// The companion section of a manifest section: "update" gives "update.hashes".
std::string HashSectionOf(const std::string& section);

/// Reads a hashes value; nothing when it is not exactly "<digits> <64 lowercase hex digits>".
std::optional<DeclaredFile> ParseDeclaredFile(const std::string& value);

/// The hashes value for a file: "<size> <sha256 hex>".
std::string FormatDeclaredFile(const DeclaredFile& file);

/// When the file at path (never read through a link) has exactly the declared size and
/// SHA-256: its stamp, taken from the file that was read; nothing otherwise.
std::optional<FileStamp> StampIfHoldsDeclared(const std::string& path,
                                              const DeclaredFile& declared);
inline bool FileHoldsDeclared(const std::string& path, const DeclaredFile& declared) {
  return StampIfHoldsDeclared(path, declared).has_value();
}

std::string ToLowerHex(const std::uint8_t* bytes, std::size_t size);
