#pragma once

#include <cstddef>
#include <cstdint>

#include "com_types.h"

/// Sees every byte that a download writes to its file, in order, so that the file can be
/// hashed while it streams in instead of being read again afterwards.
class DownloadObserver {
 public:
  /// The download starts over from its first byte: forget everything seen so far.
  virtual void restart() = 0;
  virtual void append(const unsigned char* data, std::size_t size) = 0;

 protected:
  ~DownloadObserver() = default;
};

inline constexpr std::uint64_t kNoByteLimit = ~std::uint64_t{0};

/// What a caller may ask of one download beyond the URL moniker's contract.
struct DownloadOptions {
  /// Largest answer accepted, in bytes; a larger one fails as soon as it is seen.
  std::uint64_t max_bytes = kNoByteLimit;
  DownloadObserver* observer = nullptr;
};

/// Time-outs and retries of every download. The defaults are the product's; tests may shorten
/// them before starting downloads. Read on the downloading thread, so set them before.
struct DownloadTuning {
  long connect_timeout_ms = 15000;
  /// A transfer that stays below stall_bytes_per_second for this long has stalled.
  long stall_seconds = 30;
  long stall_bytes_per_second = 64;
  int retries = 3;
  /// Pause before the first retry; it doubles before each further one.
  long retry_pause_ms = 1000;
  long max_redirects = 10;
};
DownloadTuning& download_tuning();

/// Downloads url into the file, streaming to disk. Only http and https, also across redirects.
/// Returns S_OK once the whole resource is in the file; on any failure returns a failure code
/// and leaves no file behind. Reports progress to callback (may be null) on the calling thread
/// only while the call runs; an answer other than S_OK ends the download as a failure.
/// Transient failures (reset, time-out, 5xx, 429) are retried, resuming where the server
/// allows. Connections are kept for the next call on the same thread. Any thread may call it.
HRESULT download_url_to_file(const char* url, const char* file, IBindStatusCallback* callback,
                             const DownloadOptions& options);

/// The URL moniker's download function: caller and reserved are not used.
HRESULT URLDownloadToFileA(IUnknown* caller, const char* url, const char* file, ULONG reserved,
                           IBindStatusCallback* callback);
