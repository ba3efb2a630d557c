/*
 * Copies a file through a download sink while hashing it, so the bytes checked are the very bytes
 * written. The result is judged only after the read ends, and a copy that fails any check is
 * removed.
 */
#include "fetched_copy.h"

#include <algorithm>

#include "crypto.h"
#include "download_sink.h"
#include "file_ops.h"

Result<void> CopyFetchedFile(const std::string& source, const std::string& temporary,
                             const DeclaredFile& declared) {
  std::unique_ptr<DownloadSink> sink = make_download_sink();
  if (Result<void> created = sink->create(temporary); !created) return created;
  sink->expect_size(declared.size);
  StreamingDigest digest(StreamingDigest::Kind::kSha256);
  bool is_written = true;
  const Result<FileStamp> read =
      read_file_here_in_pieces(source, [&](const char* data, std::size_t size) {
        digest.update(data, size);
        // After a failed append the rest is still read but no longer written, and the sink's
        // failure is reported below unless the read failed too.
        if (is_written) is_written = sink->append(data, size);
      });
  std::size_t digest_size = 0;
  const auto hash = digest.finish(&digest_size);
  Result<void> outcome;
  if (!read) {
    outcome = read.error();
  } else if (!is_written || !sink->finish()) {
    outcome = sink->failure();
  } else if (read.value().size != declared.size ||
             !std::equal(declared.sha256.begin(), declared.sha256.end(), hash.begin())) {
    outcome = Error{0, source + " no longer holds what the manifest declares"};
  }
  if (!outcome) sink->remove();
  return outcome;
}
