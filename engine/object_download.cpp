/*
 * Fetches objects named by their hash, either into a part file or into memory, and hands them on
 * only when size and SHA-256 agree. Both public functions give TryMirrors a callback that makes
 * one try at one mirror. The file path shares its part among the tries, so a later mirror can
 * continue what an earlier one began; the memory path starts empty each time.
 */
#include "object_download.h"

#include <algorithm>

#include "crypto.h"
#include "file_ops.h"
#include "file_status.h"
#include "mirror_tries.h"
#include "pipelined_sha256.h"
#include "update_names.h"
#include "url_download.h"
#include "url_password.h"

namespace {

// Rereads the file from disk, since a right length says nothing about its bytes. A failed read
// counts as not holding the object.
bool part_holds(const std::string& part, const ObjectRef& object) {
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  const Result<FileStamp> read = read_file_here_in_pieces(
      part, [&](const char* data, std::size_t size) { digest.update(data, size); });
  std::size_t digest_size = 0;
  const auto hash = digest.finish(&digest_size);
  return read && read.value().size == object.size &&
         std::equal(object.sha256.begin(), object.sha256.end(), hash.begin());
}

// Why bytes fetched for object are not the object: too many or too few, or another hash.
Error mismatch(const ObjectSource& source, const ObjectRef& object, std::uint64_t bytes_seen) {
  // Size goes first because it tells more than a differing hash, for example "10 bytes where the
  // index says 12".
  if (bytes_seen != object.size) {
    return Error{0,
                 std::to_string(bytes_seen) + " bytes where " + source.listed_in + " says " +
                     std::to_string(object.size),
                 FailureKind::kVerification};
  }
  return Error{0, "SHA-256 differs from " + source.listed_in, FailureKind::kVerification};
}

// Code and kind are passed on unchanged, as MovesOnToNextMirror and IsWorthRetrying decide by
// them.
Error download_failure(const std::string& url, const Error& failure) {
  return Error{failure.code, WithoutPassword(url) + ": " + failure.message, failure.kind};
}

// Keeps what a download brings, from its last restart on.
class BytesCollector final : public DownloadObserver {
 public:
  explicit BytesCollector(std::uint64_t expected_size) {
    bytes_.reserve(static_cast<std::size_t>(expected_size));
  }
  // Without this, a transfer that starts over would leave its earlier bytes in front of the new
  // ones.
  void restart() override { bytes_.clear(); }
  void append(const unsigned char* data, std::size_t size) override {
    bytes_.append(reinterpret_cast<const char*>(data), size);
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

// One mirror's try: whatever an earlier try or run left in the part is continued.
Result<void> DownloadObjectFrom(const MirrorTry& attempt, const ObjectSource& source,
                                const ObjectRef& object, const std::string& part) {
  // Measured anew for each try, because the mirror before may have added bytes.
  const std::optional<std::uint64_t> kept = own_file_size(part);
  PipelinedSha256 hasher;
  DownloadOptions options;
  options.max_bytes = object.size;
  options.observer = &hasher;
  // Only a part shorter than the object is continued. For an object of 1000 bytes, 400 kept bytes
  // are continued, but 1000 or 1200 are not: nothing is missing at their end, so more bytes could
  // not mend them.
  options.continue_part = kept.has_value() && *kept < object.size;
  options.keep_partial = true;
  options.rate_limit = source.rate_limit;
  attempt.apply(options);
  const std::string url = attempt.base_url + ObjectPath(object);
  if (Result<void> fetched = download_url_to_file(url, part, source.progress, options); !fetched) {
    // Only a transfer cut off is worth continuing; what the server refused or sent too much of
    // will not be different next time.
    if (fetched.error().kind != FailureKind::kNetwork) delete_file(part);
    return download_failure(url, fetched.error());
  }
  if (!hasher.matches(object.size, object.sha256)) {
    // A part with wrong bytes must go, or the next try would build on it and fail again.
    delete_file(part);
    return mismatch(source, object, hasher.bytes_hashed());
  }
  return {};
}

Result<std::string> DownloadObjectBytesFrom(const MirrorTry& attempt, const ObjectSource& source,
                                            const ObjectRef& object) {
  // The size comes from a list, so the reservation is capped at 1 MiB (1 << 20), as is the
  // download below.
  BytesCollector collected(std::min(object.size, kObjectInMemoryMaxBytes));
  DownloadOptions options;
  options.max_bytes = std::min(object.size, kObjectInMemoryMaxBytes);
  options.observer = &collected;
  options.rate_limit = source.rate_limit;
  attempt.apply(options);
  const std::string url = attempt.base_url + ObjectPath(object);
  if (Result<void> fetched = download_url_to_observer(url, source.progress, options); !fetched) {
    return download_failure(url, fetched.error());
  }
  std::string& bytes = collected.bytes();
  if (bytes.size() != object.size || sha256(bytes) != object.sha256) {
    return mismatch(source, object, bytes.size());
  }
  // bytes is a reference, so without the move the whole object would be copied.
  return std::move(bytes);
}

}  // namespace

// The name depends on the hash alone, so a later run finds the same part. The strings are joined
// as they stand, with no separator added.
std::string ObjectPartPath(const std::string& program_directory, const ObjectRef& object) {
  return program_directory + kOwnFilePrefix +
         ToLowerHex(object.sha256.data(), object.sha256.size()) + ".part";
}

Result<void> DownloadObject(const ObjectSource& source, const ObjectRef& object,
                            const std::string& part) {
  const std::optional<std::uint64_t> kept = own_file_size(part);
  // The cheap length test spares hashing a part that cannot be whole.
  if (kept && *kept == object.size && part_holds(part, object)) {
    if (source.progress) source.progress->OnProgress(object.size, object.size);
    return {};
  }
  // If the first mirror breaks off at 600 of 1000 bytes, the next try finds those 600 in part and
  // asks to continue from them.
  return TryMirrors<void>(ObjectPath(object), source.base_urls, [&](const MirrorTry& attempt) {
    return DownloadObjectFrom(attempt, source, object, part);
  });
}

Result<std::string> DownloadObjectBytes(const ObjectSource& source, const ObjectRef& object) {
  return TryMirrors<std::string>(
      ObjectPath(object), source.base_urls,
      [&](const MirrorTry& attempt) { return DownloadObjectBytesFrom(attempt, source, object); });
}
