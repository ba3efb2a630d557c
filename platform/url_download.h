#pragma once

#include <cstddef>
#include <cstdint>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "download_progress.h"
#include "result.h"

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
/// The error code of a download whose answer is larger than its max_bytes, alike on every
/// system: the server did answer, and a caller may say so rather than blame the connection.
inline constexpr int kAnswerTooLargeCode = 0x20000001;

/// What a caller may ask of one download beyond the URL moniker's contract.
struct DownloadOptions {
  /// Largest answer accepted, in bytes; a larger one fails as soon as it is seen.
  std::uint64_t max_bytes = kNoByteLimit;
  DownloadObserver* observer = nullptr;
  /// The whole download, retries included, fails once it has taken this long; zero: no limit
  /// beyond the stall rule.
  std::chrono::milliseconds deadline{0};
  /// Asks caches and proxies on the way for a fresh copy (Cache-Control: no-cache).
  bool fresh_copy = false;
  /// Continues the part of the resource that an earlier download left in the file, asking
  /// only for the rest. The file must be a regular file of its own (one link, the caller's);
  /// anything else is removed and fetched anew, as is everything when the server answers with
  /// the whole resource.
  bool continue_part = false;
  /// Sent with a continued request as If-Range, so that the server sends the rest only while
  /// the resource is still the one the part came from, and the whole of it otherwise. Without
  /// one, only the caller's check of the whole file (a hash) can tell that the rest belongs.
  std::string resume_validator;
  /// Called each time the server's answer has been accepted, before the first byte of it is
  /// written, with the validator the server gave (may be empty): where a caller records what
  /// it needs to continue a download that is killed half way. An error ends the download.
  std::function<Result<void>(const std::string& validator)> before_first_byte;
  /// On a failure of the transfer itself (not of the server's answer or the file), keeps what
  /// arrived in the file for a later download to continue.
  bool keep_partial = false;
  /// Receives the validator the server gave (a strong entity tag, else Last-Modified), if any.
  std::string* validator = nullptr;
  /// A validator that an earlier download of this resource received: the server is asked for
  /// the body only if the resource no longer has it (If-None-Match for an entity tag,
  /// If-Modified-Since for a date). Its answer 304 ends the download at once as a success,
  /// with no file left and *is_unchanged set (where given).
  std::string unless_validator;
  bool* is_unchanged = nullptr;
  /// Most bytes a second to take from the server; zero: as fast as it comes. The answer is
  /// read in small pieces, and after each the download waits until the bytes taken since the
  /// answer began keep to this rate (after the server fell behind, they catch up by at most a
  /// second's worth), on every system alike. The time waited is ours, not the server's: the
  /// stall rule does not count it, so a limit below the stall rate never reads as a stall. The
  /// deadline and the progress listener are kept while it waits.
  std::uint64_t rate_limit = 0;
  /// Makes one attempt and no retries: for a caller with another mirror to ask, which tries
  /// that one at once and retries only once every mirror has failed.
  bool is_single_attempt = false;
  /// An attempt that receives nothing for download_tuning().idle_stall_seconds has stalled,
  /// whatever the stall rule says: where another mirror is left to ask, waiting out a server
  /// that sends nothing costs more than asking the next one.
  bool stalls_when_idle = false;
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
  /// How long an attempt with stalls_when_idle may receive nothing at all.
  long idle_stall_seconds = 10;
};
DownloadTuning& download_tuning();

/// Downloads url into the file, streaming to disk. Only http and https, also across redirects.
/// Succeeds once the whole resource is in the file; on any failure leaves no file behind
/// (unless keep_partial says otherwise) and says why (the HTTP status, the transfer's error or the
/// file error), without naming the URL. The file is created anew (or continued, see
/// resume_validator), never written through a link that stands at its name. Reports progress (may
/// be null) on the calling thread only while the call runs. Transient failures (reset, time-out,
/// 5xx, 429) are retried, resuming where the server allows. Connections are kept for the next call.
/// Any thread may call it.
Result<void> download_url_to_file(const std::string& url, const std::string& file,
                                  DownloadProgress* progress, const DownloadOptions& options);

/// Downloads url as download_url_to_file does but keeps no copy: every byte goes to
/// options.observer alone, for a check of what a server holds that needs no room on the disk
/// (continue_part and keep_partial do not apply). Any thread.
Result<void> download_url_to_observer(const std::string& url, DownloadProgress* progress,
                                      const DownloadOptions& options);

/// The size that the server gives for url's resource when asked for its head alone (HEAD), with
/// the retries, time-outs and failures of a download; nothing when it gives none. Any thread.
Result<std::optional<std::uint64_t>> fetch_url_size(const std::string& url);
