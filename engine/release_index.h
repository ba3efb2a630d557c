#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "declared_file.h"

// The release index: for each file a release lists, what else on the server rebuilds it with
// fewer bytes than the file itself. Every such thing is an object: a file in the server's
// object folder named by the SHA-256 of its bytes, written once and never changed. The
// manifest names the index object by its size and SHA-256 (the "index" key of the kind's
// section), so the manifest's signature covers the index, and the index's lines cover their
// objects the same way. Updaters that do not know the key fetch the files by their names as
// ever.
//
// The index object is one zstd frame (declaring its content size) holding lines:
//   freshen index 1
//   z <file sha256> <object size> <object sha256>               its compressed copy
//   d <file sha256> <base sha256> <object size> <object sha256>  a delta from the file base
//   c <file sha256> <list size> <list sha256>                   its chunk list (chunk_list.h)
// A compressed copy is the file compressed with zstd; a delta is the file compressed with
// zstd against the whole base file as its prefix (as zstd --patch-from makes it). Files too
// large for a delta are listed as content-defined chunks instead (content_chunks.h), so that
// an updater fetches only the chunks its installed file lacks.

/// The manifest key, in the kind's section, that names the index object: "<size> <sha256>".
inline constexpr const char* kIndexKey = "index";
/// The server folder's object folder. Its name starts as the updater's own files do, so no
/// release may list a name inside it.
inline constexpr const char* kObjectFolderName = "freshen.objects";
/// An index is a couple of lines per file; a larger one is refused before it is decoded.
inline constexpr std::uint64_t kMaxIndexBytes = 16 << 20;

/// An object of the server folder: its size and SHA-256 (the name it is stored under).
using ObjectRef = DeclaredFile;

/// The path of an object below the server folder: "freshen.objects/ab/cdef…".
std::string ObjectPath(const ObjectRef& object);

/// What rebuilds one file of the release.
struct IndexedFile {
  std::optional<ObjectRef> compressed;
  /// By the SHA-256 of the file the delta was made from.
  std::map<Sha256Digest, ObjectRef> deltas;
  /// The object listing its chunks.
  std::optional<ObjectRef> chunks;
};

struct ReleaseIndex {
  /// By the SHA-256 of the file that each entry rebuilds.
  std::map<Sha256Digest, IndexedFile> files;

  const IndexedFile* find(const Sha256Digest& file) const {
    const auto found = files.find(file);
    return found == files.end() ? nullptr : &found->second;
  }
};

/// Reads the index's text (once decoded); nothing when any line is not as written above.
std::optional<ReleaseIndex> ParseReleaseIndex(std::string_view text);

/// The index's text, its lines in a fixed order.
std::string FormatReleaseIndex(const ReleaseIndex& index);

/// Reads a SHA-256 written as 64 lowercase hex digits.
std::optional<Sha256Digest> ParseSha256Hex(std::string_view hex);
