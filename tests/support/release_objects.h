#pragma once

#include <string>

#include "release_index.h"

// The server side of objects by hash, made with the stock zstd command (a peer we did not
// write) for updater tests: compressed copies, deltas, and the signed index that lists them.

/// Stores bytes in server_folder's object folder under their own SHA-256; their reference.
ObjectRef store_object(const std::string& server_folder, const std::string& bytes);
/// What `zstd -19 FILE` makes of content.
std::string zstd_compressed(const std::string& content);
/// What `zstd -19 --patch-from=BASE FILE` makes of content against base.
std::string zstd_delta(const std::string& base, const std::string& content);
/// The index's entry for content: its compressed copy, stored.
void add_compressed_copy(const std::string& server_folder, ReleaseIndex& index,
                         const std::string& content);
/// The index's entry for content: a delta from base, stored.
void add_delta(const std::string& server_folder, ReleaseIndex& index, const std::string& base,
               const std::string& content);
/// Stores index (FormatReleaseIndex, compressed by zstd) as an object, adds the key that names
/// it to section of the manifest that publish_section wrote, and signs the manifest again. The
/// index object's reference.
ObjectRef publish_index(const std::string& server_folder, const std::string& section,
                        const ReleaseIndex& index);
/// Adds "index=<value>" to section of the manifest as it stands and signs it again.
void set_index_key(const std::string& server_folder, const std::string& section,
                   const std::string& value);
/// The path of an object below server_folder.
std::string object_file(const std::string& server_folder, const ObjectRef& object);
/// The SHA-256 of bytes.
Sha256Digest sha256_of(const std::string& bytes);
