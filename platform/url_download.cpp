#include "url_download.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "download_sink.h"
#include "file_ops.h"
#include "http_attempt.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Under a rate limit: how far the bytes may catch up after the server fell behind, how long one
// hold lasts before the deadline and the listener are looked at again, and the share of a
// second's worth that one piece of the body may hold (an eighth keeps each hold short).
constexpr auto kRateCatchUp = std::chrono::seconds(1);
constexpr auto kHoldSlice = std::chrono::milliseconds(100);
constexpr std::uint64_t kPiecesPerSecond = 8;
constexpr std::size_t kLargestPaceBytes = 256 * 1024;

// Codes of the core's own failures, apart from errno, HTTP statuses and the libraries' ranges
// (kAnswerTooLargeCode, which callers test, is in the header).
constexpr int kCancelledCode = 0x20000002;
constexpr int kBadRangeCode = 0x20000003;
constexpr int kPartialCode = 0x20000004;
constexpr int kStalledCode = 0x20000005;
constexpr int kDeadlineCode = 0x20000006;

// Why an attempt did not bring the whole resource.
enum class Stop {
  kNone,
  kHttpError,    // the server answered with an error status
  kTooLarge,     // the answer is larger than the caller accepts
  kWriteFailed,  // the file could not be written
  kCancelled,    // the progress listener said stop
  kBadRange,     // a resumed request got another range than the one asked for
  kPartial,      // the body ended before its announced length
  kStalled,      // the transfer stayed below the stall rate for the stall time
  kIdle,         // nothing arrived for the idle stall time, where the caller asked for that rule
  kDeadline,     // the whole download took longer than the caller allows
  kNetwork,      // the HTTP library failed: the connection, a time-out, a redirect, ...
  kRefused,      // the caller's before_first_byte failed
};

// What identifies the resource for a later If-Range: only a strong entity tag or a date will do.
std::string validator_of(const HttpResponseHead& head) {
  if (!head.entity_tag.empty() && head.entity_tag.rfind("W/", 0) != 0) return head.entity_tag;
  return head.last_modified;
}

// One download: the file it writes, the answer of the current attempt, and the rules that
// every attempt is held to. One that asks for the head alone takes no body.
class Transfer final : public HttpReceiver {
 public:
  Transfer(DownloadSink& sink, const DownloadOptions& options, DownloadProgress* progress,
           bool is_head_only = false)
      : sink_(sink),
        options_(options),
        progress_(progress),
        is_head_only_(is_head_only),
        started_at_(Clock::now()) {}

  // The request of the next attempt: the rest of what the file lacks, when it holds a part.
  HttpRequest begin_attempt(const std::string& url, const std::string& if_range) {
    const DownloadTuning& tuning = download_tuning();
    stop_ = Stop::kNone;
    has_head_ = false;
    head_ = HttpResponseHead{};
    network_failure_ = HttpAttemptEnd{};
    resume_offset_ = sink_.size();
    window_start_ = Clock::now();
    window_start_bytes_ = sink_.size();
    paced_until_ = window_start_;
    last_received_at_ = window_start_;

    HttpRequest request;
    request.url = url;
    request.range_start = resume_offset_;
    if (resume_offset_ > 0) request.if_range = if_range;
    request.fresh_copy = options_.fresh_copy;
    is_unchanged_ = false;
    // A validator with a line break in it would add headers of the server's choosing; a part
    // being continued asks for its rest, not whether the whole changed.
    const std::string& known = options_.unless_validator;
    if (resume_offset_ == 0 && !known.empty() && known.find_first_of("\r\n") == std::string::npos) {
      const bool is_entity_tag = known.starts_with('"') || known.starts_with("W/\"");
      (is_entity_tag ? request.if_none_match : request.if_modified_since) = known;
      is_conditional_ = true;
    } else {
      is_conditional_ = false;
    }
    request.head_only = is_head_only_;
    request.connect_timeout_ms = tuning.connect_timeout_ms;
    request.wait_timeout_ms = tuning.stall_seconds * 1000;
    if (options_.stalls_when_idle) {
      const long idle_ms = tuning.idle_stall_seconds * 1000;
      request.connect_timeout_ms = std::min(request.connect_timeout_ms, idle_ms);
      request.wait_timeout_ms = std::min(request.wait_timeout_ms, idle_ms);
    }
    if (has_deadline()) {
      const long left_ms = static_cast<long>(std::max<long long>(1, time_left().count()));
      request.connect_timeout_ms = std::min(request.connect_timeout_ms, left_ms);
      request.wait_timeout_ms = std::min(request.wait_timeout_ms, left_ms);
    }
    request.max_redirects = tuning.max_redirects;
    if (options_.rate_limit > 0) {
      request.max_piece_bytes = static_cast<std::size_t>(
          std::clamp<std::uint64_t>(options_.rate_limit / kPiecesPerSecond, 1, kLargestPaceBytes));
    }
    return request;
  }

  // Settles how the attempt ended; true when the whole resource is in the file.
  bool end_attempt(const HttpAttemptEnd& end) {
    if (end.kind == HttpAttemptEnd::Kind::kFailed && stop_ == Stop::kNone) {
      stop_ = Stop::kNetwork;
      network_failure_ = end;
    }
    if (end.kind == HttpAttemptEnd::Kind::kStopped && stop_ == Stop::kNone)
      stop_ = Stop::kCancelled;
    if (stop_ != Stop::kNone) return false;
    if (is_unchanged_) return true;
    if (!has_head_) {  // closed before it answered
      stop_ = Stop::kNetwork;
      network_failure_.error = Error{0, "the server closed the connection without an answer"};
      network_failure_.is_transient = true;
      return false;
    }
    if (!is_head_only_ && total_bytes_ > 0 && sink_.size() != total_bytes_) {
      stop_ = Stop::kPartial;
      return false;
    }
    return true;
  }

  bool on_head(const HttpResponseHead& head) override {
    last_received_at_ = Clock::now();
    return finish_head(head);
  }

  bool on_body(const char* data, std::size_t size) override {
    last_received_at_ = Clock::now();
    if (size > options_.max_bytes - sink_.size()) return stop(Stop::kTooLarge);
    if (!sink_.append(data, size)) return stop(Stop::kWriteFailed);
    if (options_.observer) {
      options_.observer->append(reinterpret_cast<const unsigned char*>(data), size);
    }
    return keep_to_rate_limit(size) && on_wait();
  }

  bool on_wait() override {
    if (has_deadline() && time_left().count() <= 0) return stop(Stop::kDeadline);
    const DownloadTuning& tuning = download_tuning();
    const auto now = Clock::now();
    if (options_.stalls_when_idle &&
        now - last_received_at_ >= std::chrono::seconds(tuning.idle_stall_seconds)) {
      return stop(Stop::kIdle);
    }
    if (now - window_start_ >= std::chrono::seconds(tuning.stall_seconds)) {
      const std::uint64_t least_bytes = static_cast<std::uint64_t>(tuning.stall_bytes_per_second) *
                                        static_cast<std::uint64_t>(tuning.stall_seconds);
      if (sink_.size() - window_start_bytes_ < least_bytes) return stop(Stop::kStalled);
      window_start_ = now;
      window_start_bytes_ = sink_.size();
    }
    return report_progress(false) || stop(Stop::kCancelled);
  }

  // Starts the file over after a wrong range, so that the next attempt asks for all of it.
  bool start_over() {
    if (!sink_.restart()) return stop(Stop::kWriteFailed);
    if (options_.observer) options_.observer->restart();
    return true;
  }

  // Reports the whole amount once more where the last report did not carry it: also when the
  // server named no size.
  bool report_completion() {
    if (total_bytes_ == 0) total_bytes_ = sink_.size();
    return report_progress(true);
  }

  bool is_transient() const {
    switch (stop_) {
      case Stop::kHttpError:
        return head_.status >= 500 || head_.status == 429;
      case Stop::kBadRange:
      case Stop::kPartial:
      case Stop::kStalled:
      case Stop::kIdle:
        return true;
      case Stop::kNetwork:
        return network_failure_.is_transient;
      default:
        return false;
    }
  }
  bool has_timed_out() const {
    return stop_ == Stop::kStalled || stop_ == Stop::kIdle || stop_ == Stop::kDeadline ||
           (stop_ == Stop::kNetwork && network_failure_.is_timeout);
  }
  // A transfer that broke off left a part worth continuing; an answer wrong in itself did not.
  bool broke_off() const {
    return stop_ == Stop::kNetwork || stop_ == Stop::kPartial || stop_ == Stop::kStalled ||
           stop_ == Stop::kIdle || stop_ == Stop::kBadRange || stop_ == Stop::kDeadline;
  }
  Stop stop_reason() const { return stop_; }
  // The server said that the resource still has the validator asked about: no body came.
  bool is_unchanged() const { return is_unchanged_; }
  const HttpResponseHead& head() const { return head_; }
  bool has_deadline() const { return options_.deadline.count() > 0; }
  std::chrono::milliseconds time_left() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(started_at_ + options_.deadline -
                                                                 Clock::now());
  }

  Error failure() const {
    const DownloadTuning& tuning = download_tuning();
    switch (stop_) {
      case Stop::kHttpError:
        return Error{static_cast<int>(head_.status), "HTTP " + std::to_string(head_.status),
                     FailureKind::kServer};
      case Stop::kTooLarge:
        return Error{kAnswerTooLargeCode,
                     "the answer is larger than the " + std::to_string(options_.max_bytes) +
                         " bytes expected",
                     FailureKind::kServer};
      case Stop::kWriteFailed:
        return sink_.failure();
      case Stop::kCancelled:
        return Error{kCancelledCode, "cancelled", FailureKind::kCancelled};
      case Stop::kBadRange:
        return Error{kBadRangeCode, "the server sent another range than the one asked for",
                     FailureKind::kServer};
      case Stop::kPartial:
        return Error{kPartialCode,
                     "the transfer ended after " + std::to_string(sink_.size()) + " of " +
                         std::to_string(total_bytes_) + " bytes",
                     FailureKind::kNetwork};
      case Stop::kStalled:
        return Error{kStalledCode,
                     "the transfer stalled below " + std::to_string(tuning.stall_bytes_per_second) +
                         " bytes a second for " + std::to_string(tuning.stall_seconds) + " s",
                     FailureKind::kNetwork};
      case Stop::kIdle:
        return Error{kStalledCode,
                     "nothing arrived for " + std::to_string(tuning.idle_stall_seconds) + " s",
                     FailureKind::kNetwork};
      case Stop::kDeadline:
        return deadline_failure();
      case Stop::kRefused:
        return refusal_;
      case Stop::kNetwork:
      case Stop::kNone:
        break;
    }
    Error error = network_failure_.error;
    error.kind = FailureKind::kNetwork;
    return error;
  }
  Error deadline_failure() const {
    return Error{kDeadlineCode,
                 "not complete within " + std::to_string(options_.deadline.count() / 1000) + " s",
                 FailureKind::kNetwork};
  }

 private:
  bool stop(Stop reason) {
    if (stop_ == Stop::kNone) stop_ = reason;
    return false;
  }

  // Holds the transfer back until the bytes taken keep to the rate limit. The time held is moved
  // out of the stall window: it is ours, not the server's.
  bool keep_to_rate_limit(std::size_t size) {
    if (options_.rate_limit == 0) return true;
    const std::chrono::duration<double> takes(static_cast<double>(size) /
                                              static_cast<double>(options_.rate_limit));
    paced_until_ = std::max(paced_until_, Clock::now() - kRateCatchUp) +
                   std::chrono::duration_cast<Clock::duration>(takes);
    for (auto held_from = Clock::now(); held_from < paced_until_; held_from = Clock::now()) {
      auto until = std::min(paced_until_, held_from + kHoldSlice);
      if (has_deadline()) until = std::min(until, started_at_ + options_.deadline);
      std::this_thread::sleep_until(until);
      window_start_ += Clock::now() - held_from;
      last_received_at_ += Clock::now() - held_from;
      if (has_deadline() && time_left().count() <= 0) return stop(Stop::kDeadline);
      if (!report_progress(false)) return stop(Stop::kCancelled);
    }
    return true;
  }

  // Reads the final answer's status and size; an error answer's body never reaches the file.
  bool finish_head(const HttpResponseHead& head) {
    has_head_ = true;
    head_ = head;
    if (head.status == 304 && is_conditional_) {
      is_unchanged_ = true;
      return true;
    }
    if (head.status < 200 || head.status >= 300) return stop(Stop::kHttpError);
    if (resume_offset_ > 0 && head.status == 206) {
      if (head.range_start != resume_offset_) return stop(Stop::kBadRange);
      total_bytes_ = head.range_total.value_or(0);
    } else {
      if (resume_offset_ > 0 && !start_over()) return false;
      total_bytes_ = head.content_length.value_or(0);
    }
    if (total_bytes_ > options_.max_bytes) return stop(Stop::kTooLarge);
    if (options_.before_first_byte) {
      if (Result<void> recorded = options_.before_first_byte(validator_of(head)); !recorded) {
        refusal_ = recorded.error();
        return stop(Stop::kRefused);
      }
    }
    if (sink_.size() == 0) sink_.expect_size(total_bytes_);
    paced_until_ = Clock::now();  // waiting for the answer earns no bytes ahead of the rate
    return report_progress(false) || stop(Stop::kCancelled);
  }

  // Tells the listener, at most every kProgressInterval unless the download is complete; false
  // when the listener says stop.
  bool report_progress(bool is_final) {
    if (!progress_) return true;
    const std::uint64_t bytes = sink_.size();
    const std::uint64_t total = has_head_ ? total_bytes_ : 0;
    if (has_reported_) {
      if (bytes == reported_bytes_ && total == reported_total_) return true;
      const bool is_complete = is_final || (total > 0 && bytes == total);
      if (!is_complete && Clock::now() - reported_at_ < kProgressInterval) return true;
    }
    has_reported_ = true;
    reported_bytes_ = bytes;
    reported_total_ = total;
    reported_at_ = Clock::now();
    return progress_->OnProgress(bytes, total);
  }

  DownloadSink& sink_;
  const DownloadOptions& options_;
  DownloadProgress* const progress_;
  const bool is_head_only_;
  const Clock::time_point started_at_;

  // The current attempt's.
  Stop stop_ = Stop::kNone;
  bool has_head_ = false;
  bool is_conditional_ = false;
  bool is_unchanged_ = false;
  HttpResponseHead head_;
  HttpAttemptEnd network_failure_;
  Error refusal_;
  std::uint64_t resume_offset_ = 0;
  std::uint64_t total_bytes_ = 0;  // of the whole resource; 0 while unknown
  Clock::time_point window_start_;
  std::uint64_t window_start_bytes_ = 0;
  Clock::time_point paced_until_;       // when the bytes taken so far keep to the rate limit
  Clock::time_point last_received_at_;  // the head or a piece of the body, or the attempt's start

  bool has_reported_ = false;
  std::uint64_t reported_bytes_ = 0;
  std::uint64_t reported_total_ = 0;
  Clock::time_point reported_at_;
};

Result<void> perform_with_retries(const std::string& url, Transfer& transfer,
                                  const DownloadOptions& options) {
  const DownloadTuning& tuning = download_tuning();
  std::string if_range = options.resume_validator;
  long pause_ms = tuning.retry_pause_ms;
  for (int attempt = 0;; ++attempt) {
    const HttpRequest request = transfer.begin_attempt(url, if_range);
    const HttpAttemptEnd end = perform_http_attempt(request, transfer);
    const bool is_complete = transfer.end_attempt(end);
    if (!validator_of(transfer.head()).empty()) if_range = validator_of(transfer.head());
    if (options.validator) *options.validator = if_range;
    if (is_complete) return {};
    if (transfer.stop_reason() == Stop::kBadRange && !transfer.start_over()) {
      return transfer.failure();
    }
    const bool is_past_deadline =
        transfer.has_deadline() && transfer.time_left() <= std::chrono::milliseconds(pause_ms);
    if (is_past_deadline && transfer.has_timed_out()) return transfer.deadline_failure();
    const int retries = options.is_single_attempt ? 0 : tuning.retries;
    if (attempt >= retries || is_past_deadline || !transfer.is_transient()) {
      return transfer.failure();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms *= 2;
  }
}

// Opens the part an earlier download left, to continue it; the observer sees it from its first
// byte. False when there is no such part of ours, and the download starts anew.
bool open_part_to_continue(DownloadSink& sink, const std::string& file,
                           const DownloadOptions& options) {
  if (!options.continue_part || !sink.open_to_continue(file, options.max_bytes)) {
    return false;
  }
  const Result<FileStamp> read =
      read_file_here_in_pieces(file, [&](const char* data, std::size_t size) {
        if (options.observer) {
          options.observer->append(reinterpret_cast<const unsigned char*>(data), size);
        }
      });
  return read.ok();
}

}  // namespace

DownloadTuning& download_tuning() {
  static DownloadTuning tuning;
  return tuning;
}

Result<void> download_url_to_file(const std::string& url, const std::string& file,
                                  DownloadProgress* progress, const DownloadOptions& options) {
  std::unique_ptr<DownloadSink> sink = make_download_sink();
  if (options.observer) options.observer->restart();
  if (!open_part_to_continue(*sink, file, options)) {
    if (options.observer) options.observer->restart();
    sink = make_download_sink();
    if (Result<void> created = sink->create(file); !created) return created;
  }

  Transfer transfer(*sink, options, progress);
  Result<void> result = perform_with_retries(url, transfer, options);
  if (result && transfer.is_unchanged()) {
    sink->remove();
    if (options.is_unchanged) *options.is_unchanged = true;
    return {};
  }
  if (options.is_unchanged) *options.is_unchanged = false;
  bool has_written_whole = false;
  if (result) {
    has_written_whole = sink->finish();
    if (!has_written_whole) result = sink->failure();
  }
  if (result && !transfer.report_completion()) {
    result = Error{kCancelledCode, "cancelled", FailureKind::kCancelled};
  }
  if (!result) {
    // What arrived of a transfer that broke off may be continued later.
    const bool keeps = options.keep_partial && !has_written_whole && transfer.broke_off() &&
                       sink->finish() && sink->size() > 0;
    if (!keeps) sink->remove();
  }
  return result;
}

Result<void> download_url_to_observer(const std::string& url, DownloadProgress* progress,
                                      const DownloadOptions& options) {
  std::unique_ptr<DownloadSink> sink = make_discarding_sink();
  if (options.observer) options.observer->restart();
  Transfer transfer(*sink, options, progress);
  if (Result<void> result = perform_with_retries(url, transfer, options); !result) return result;
  if (options.is_unchanged) *options.is_unchanged = transfer.is_unchanged();
  if (transfer.is_unchanged()) return {};
  if (!transfer.report_completion()) {
    return Error{kCancelledCode, "cancelled", FailureKind::kCancelled};
  }
  return {};
}

Result<std::optional<std::uint64_t>> fetch_url_size(const std::string& url) {
  std::unique_ptr<DownloadSink> sink = make_discarding_sink();
  const DownloadOptions options;
  Transfer transfer(*sink, options, nullptr, true);
  if (Result<void> result = perform_with_retries(url, transfer, options); !result) {
    return result.error();
  }
  return transfer.head().content_length;
}
