/*
 * Converts the release index to and from a compressed object, and finds that object through a
 * manifest. ReadPublishedIndex follows the whole chain: the manifest's key gives a size and
 * SHA-256, these give the path, the bytes are checked against both, and only then are they
 * decompressed and parsed. The results keep three outcomes apart: an index, no index named, and an
 * error with its reason.
 */
#include "index_object.h"

#include "crypto.h"
#include "declared_file.h"
#include "file_ops.h"
#include "ini_file.h"
#include "manifest_rules.h"
#include "object_store.h"
#include "zstd_encoder.h"

namespace {

Error unreadable(const std::string& what, const std::string& why) {
  return Error{0, what + ": " + why, FailureKind::kVerification};
}

}  // namespace

std::string EncodeIndexObject(const ReleaseIndex& index) {
  return encode_zstd_text(FormatReleaseIndex(index));
}

Result<ReleaseIndex> DecodeIndexObject(const std::string& bytes) {
  // The limit holds for the decoded text, however small the object is; ReadIndexKey applies the
  // same limit to the object's own size.
  Result<std::string> text = decode_zstd_text(bytes, kMaxIndexBytes);
  if (!text) return text.error();
  std::optional<ReleaseIndex> index = ParseReleaseIndex(text.value());
  if (!index) return unreadable("the index", "its text is not a release index");
  return std::move(*index);
}

std::map<Sha256Digest, std::uint64_t> DeclaredFileSizes(const IniText& manifest,
                                                        const std::string& kind) {
  std::map<Sha256Digest, std::uint64_t> sizes;
  for (const std::string& name : SplitFileList(manifest.value(kind, "files"))) {
    // A listed file whose declaration does not parse is left out without an error, so a caller
    // must expect a digest to be absent. Files with equal content share one entry.
    if (const auto declared = ParseDeclaredFile(manifest.value(HashSectionOf(kind), name))) {
      sizes.emplace(declared->sha256, declared->size);
    }
  }
  return sizes;
}

Result<std::optional<ObjectRef>> ReadIndexKey(const IniText& manifest, const std::string& kind) {
  const std::string value = manifest.value(kind, kIndexKey);
  // An empty value is a success without an object, which callers tell from an error by the inner
  // optional.
  if (value.empty()) return std::optional<ObjectRef>();
  const std::optional<DeclaredFile> object = ParseDeclaredFile(value);
  if (!object || object->size > kMaxIndexBytes) {
    return unreadable("[" + kind + "] " + kIndexKey, "not \"size sha256\" of an index");
  }
  return std::optional<ObjectRef>(*object);
}

Result<std::optional<ReleaseIndex>> ReadPublishedIndex(const ObjectStore& store,
                                                       const IniText& manifest,
                                                       const std::string& kind) {
  const Result<std::optional<ObjectRef>> key = ReadIndexKey(manifest, kind);
  if (!key) return key.error();
  if (!key.value()) return std::optional<ReleaseIndex>();
  const ObjectRef& object = *key.value();
  const std::string path = store.path_of(object);
  const Result<std::string> bytes = read_file(path, object.size);
  if (!bytes) return bytes.error();
  if (bytes.value().size() != object.size || sha256(bytes.value()) != object.sha256) {
    return unreadable(path, "not the index the manifest names (another size or SHA-256)");
  }
  Result<ReleaseIndex> index = DecodeIndexObject(bytes.value());
  // Wrapped again to name the path, since DecodeIndexObject sees only bytes.
  if (!index) return unreadable(path, index.error().message);
  return std::optional<ReleaseIndex>(std::move(index).value());
}
