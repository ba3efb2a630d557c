#include "object_download.h"

#include <algorithm>

#include "file_ops.h"
#include "file_status.h"
#include "pipelined_sha256.h"
#include "update_names.h"
#include "url_download.h"
#include "url_password.h"

namespace {

bool part_holds(const std::string& part, const ObjectRef& object) {
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  const Result<FileStamp> read = read_file_here_in_pieces(
      part, [&](const char* data, std::size_t size) { digest.update(data, size); });
  std::size_t digest_size = 0;
  const auto hash = digest.finish(&digest_size);
  return read && read.value().size == object.size &&
         std::equal(object.sha256.begin(), object.sha256.end(), hash.begin());
}

}  // namespace

std::string ObjectPartPath(const std::string& program_directory, const ObjectRef& object) {
  return program_directory + kOwnFilePrefix +
         ToLowerHex(object.sha256.data(), object.sha256.size()) + ".part";
}

Result<void> DownloadObject(const ObjectSource& source, const ObjectRef& object,
                            const std::string& part) {
  const std::optional<std::uint64_t> kept = own_file_size(part);
  if (kept && *kept == object.size && part_holds(part, object)) {
    if (source.progress) source.progress->OnProgress(object.size, object.size);
    return {};
  }
  PipelinedSha256 hasher;
  DownloadOptions options;
  options.max_bytes = object.size;
  options.observer = &hasher;
  options.continue_part = kept.has_value() && *kept < object.size;
  options.keep_partial = true;
  options.rate_limit = source.rate_limit;
  const std::string url = source.base_url + ObjectPath(object);
  if (Result<void> fetched = download_url_to_file(url, part, source.progress, options); !fetched) {
    // Only a transfer cut off is worth continuing; what the server refused or sent too much of
    // will not be different next time.
    if (fetched.error().kind != FailureKind::kNetwork) delete_file(part);
    return Error{fetched.error().code, WithoutPassword(url) + ": " + fetched.error().message,
                 fetched.error().kind};
  }
  if (!hasher.matches(object.size, object.sha256)) {
    delete_file(part);
    if (hasher.bytes_hashed() != object.size) {
      return Error{0,
                   std::to_string(hasher.bytes_hashed()) + " bytes where " + source.listed_in +
                       " says " + std::to_string(object.size),
                   FailureKind::kVerification};
    }
    return Error{0, "SHA-256 differs from " + source.listed_in, FailureKind::kVerification};
  }
  return {};
}
