#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "release_index.h"
#include "result.h"

class IniText;
class ObjectStore;

// The release index as the object that the manifest's index key names: one zstd frame that
// declares its content size, holding FormatReleaseIndex's text.

/// The index as an object's bytes.
std::string EncodeIndexObject(const ReleaseIndex& index);

/// The index that an object's bytes hold, decoded within kMaxIndexBytes; why not, when they
/// are not one such frame or the text does not parse.
Result<ReleaseIndex> DecodeIndexObject(const std::string& bytes);

/// The object that the kind's section of manifest names as its index; nothing when the
/// section has no index key. The reason when the key is there but unreadable.
Result<std::optional<ObjectRef>> ReadIndexKey(const IniText& manifest, const std::string& kind);

/// The size the kind's section of manifest declares for each file it lists, by its SHA-256: what
/// a chunk list is read against, as the index names a file by its hash alone.
std::map<Sha256Digest, std::uint64_t> DeclaredFileSizes(const IniText& manifest,
                                                        const std::string& kind);

/// The index that the kind's section of the manifest in the store's server folder names, read
/// from its object and checked against the key's size and SHA-256; nothing when there is none,
/// and the reason when it is named but missing, damaged or unreadable.
Result<std::optional<ReleaseIndex>> ReadPublishedIndex(const ObjectStore& store,
                                                       const IniText& manifest,
                                                       const std::string& kind);
