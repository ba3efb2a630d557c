/*
 * Downloads a URL into a file over libcurl, going on from a part already on disk and trying again
 * after failures that may pass. download_url_to_file opens the output and hands a Transfer to
 * perform_with_retries, which sets the thread's handle up afresh for each attempt. libcurl then
 * calls on_header, on_body and on_progress with that Transfer; they keep what the answer said and
 * note in its stop field why they broke off. is_transient and failure_reason look at that field
 * before libcurl's code, which merely tells that a callback refused. A handle belongs to one
 * thread, while the connections behind it are shared under locks.
 */
#include "url_download.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "build_settings.h"
#include "download_file.h"
#include "file_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kBufferBytes = 256 * 1024;
// The shortest time between two reports while bytes are arriving; the first report and the one
// that reaches the full size do not wait for it.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Connections, TLS sessions and name lookups are shared by every thread's handle, so the
// install worker goes on over the connection that the check worker opened.
class SharedConnections {
 public:
  // Without a share, share_ stays null and set_options leaves the handle on its own connections,
  // so downloads still work.
  SharedConnections() : share_(curl_share_init()) {
    if (!share_) return;
    // The lock functions and their user pointer come before the kinds of data to share. libcurl
    // keeps the pointer to this object, so the object has to stay where it is.
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
    }
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    // Each kind of data has its own mutex, so a name lookup does not wait for a thread that holds
    // the connection cache. The access argument is not used: readers lock each other out just as
    // writers do.
    static_cast<SharedConnections*>(self)->mutexes_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedConnections*>(self)->mutexes_[data % kLocks].unlock();
  }
  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::mutex mutexes_[kLocks];
};

// The share lives as long as the process: handles on threads that nobody waits for may still
// use it while the program ends.
CURLSH* shared_connections() {
  static SharedConnections* shared = new SharedConnections();
  return shared->get();
}

// One handle per thread, each on the shared cache (set again after every reset).
CURL* thread_curl_handle() {
  // Runs once per process and keeps its outcome: if it failed, each later call returns null as
  // well.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return nullptr;
  // Made at a thread's first download, used again for its later ones and cleaned up when the
  // thread ends. If curl_easy_init fails it holds null, which the caller treats like a failed
  // global start.
  thread_local std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  return handle.get();
}

// Why our own checks ended an attempt. With kNone nothing here objected, and libcurl's result code
// decides.
enum class Stop { kNone, kHttpError, kTooLarge, kWriteFailed, kCancelled, kBadRange };

// The state of one download across its attempts. libcurl's callbacks receive its address, so it
// must stay in place while curl_easy_perform runs. The reported_ fields carry on over a retry, so
// that the same figures are not sent twice in a row.
struct Transfer {
  CURL* curl = nullptr;
  DownloadFile* file = nullptr;
  const DownloadOptions* options = nullptr;
  DownloadProgress* callback = nullptr;

  std::uint64_t total_bytes = 0;  // the whole resource; 0 when unknown
  std::uint64_t resume_offset = 0;  // asked for with a range request in this attempt
  bool response_checked = false;
  long http_status = 0;
  // -1 stands for no readable Content-Range. on_header sets both range fields back at each status
  // line, so the retry loop does not have to.
  long long range_start = -1;  // from Content-Range of the final answer
  long long range_total = -1;
  std::string entity_tag;      // from the final answer
  std::string last_modified;
  Stop stop = Stop::kNone;

  bool has_reported = false;
  std::uint64_t reported_bytes = 0;
  std::uint64_t reported_total = 0;
  Clock::time_point reported_at;
};

// File and observer restart together, because both have to describe the same run of bytes.
bool start_over(Transfer& transfer) {
  if (!transfer.file->restart()) return false;
  if (transfer.options->observer) transfer.options->observer->restart();
  return true;
}

// The status is only known once the first body byte arrives (or the transfer ends); an error
// answer's body never reaches the file.
bool check_response(Transfer& transfer) {
  transfer.response_checked = true;
  curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &transfer.http_status);
  if (transfer.http_status >= 400) {
    transfer.stop = Stop::kHttpError;
    return false;
  }
  curl_off_t content_length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
  // The Content-Length of a 206 counts just the part being sent, so the whole size comes from
  // Content-Range. With 500 bytes on disk, "bytes 500-999/1000" starts where it must and gives a
  // total of 1000, although Content-Length says 500. A part that starts elsewhere would leave a
  // gap or an overlap in the file.
  if (transfer.resume_offset > 0 && transfer.http_status == 206) {
    if (transfer.range_start != static_cast<long long>(transfer.resume_offset)) {
      transfer.stop = Stop::kBadRange;
      return false;
    }
    transfer.total_bytes = transfer.range_total > 0 ? static_cast<std::uint64_t>(transfer.range_total)
                                                    : 0;
  } else {
    // Any other answer to a range request holds the resource from its first byte, as when If-Range
    // found it changed. The old part has to go before this body is appended.
    if (transfer.resume_offset > 0 && !start_over(transfer)) {
      transfer.stop = Stop::kWriteFailed;
      return false;
    }
    transfer.total_bytes = content_length >= 0 ? static_cast<std::uint64_t>(content_length) : 0;
  }
  // Refused on the announced size before any of the body is written. on_body checks again, for
  // answers that named no size.
  if (transfer.total_bytes > transfer.options->max_bytes) {
    transfer.stop = Stop::kTooLarge;
    return false;
  }
  if (transfer.file->size() == 0) transfer.file->expect_size(transfer.total_bytes);
  return true;
}

// libcurl passes an element size, which is always 1, and then the count, so the third argument is
// the number of bytes. Returning another number than that count ends the transfer.
size_t on_body(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.response_checked && !check_response(transfer)) return CURL_WRITEFUNC_ERROR;
  // Comparing with the room left avoids a sum that could overflow; it relies on size() not being
  // above max_bytes. With a limit of 1000 and 900 bytes on disk, a piece of 200 exceeds the 100
  // left and none of it is written.
  if (size > transfer.options->max_bytes - transfer.file->size()) {
    transfer.stop = Stop::kTooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!transfer.file->append(data, size)) {
    transfer.stop = Stop::kWriteFailed;
    return CURL_WRITEFUNC_ERROR;
  }
  // Comes after the file, so the observer gets just the bytes that append accepted.
  if (transfer.options->observer) {
    transfer.options->observer->append(reinterpret_cast<const unsigned char*>(data), size);
  }
  return size;
}

size_t on_header(char* data, size_t, size_t size, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  // libcurl's line has no terminating zero, so it is copied before the C string functions see it.
  std::string line(data, size);
  // Drops the name, the blanks around the value and the line end: ETag: "abc" leaves "abc" with
  // its quotes. A value of nothing but blanks gives an empty string.
  auto header_value = [&](std::size_t name_length) {
    std::string value = line.substr(name_length);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  };
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer, after a redirect or an interim one
    transfer.range_start = -1;
    transfer.range_total = -1;
    transfer.entity_tag.clear();
    transfer.last_modified.clear();
  } else if (strncasecmp(line.c_str(), "etag:", 5) == 0) {
    transfer.entity_tag = header_value(5);
  } else if (strncasecmp(line.c_str(), "last-modified:", 14) == 0) {
    transfer.last_modified = header_value(14);
  } else if (line.size() > 14 && strncasecmp(line.c_str(), "content-range:", 14) == 0) {
    long long start = -1, end = -1, total = -1;
    if (std::sscanf(line.c_str() + 14, " bytes %lld-%lld/%lld", &start, &end, &total) >= 2) {
      transfer.range_start = start;
      transfer.range_total = total;
    }
  }
  return size;
}

// Needs a callback, which the callers check for. The figures are stored before the call, for
// comparison with the next ones; false from the callback asks to cancel.
bool report_progress(Transfer& transfer, std::uint64_t bytes, std::uint64_t total) {
  transfer.has_reported = true;
  transfer.reported_bytes = bytes;
  transfer.reported_total = total;
  transfer.reported_at = Clock::now();
  return transfer.callback->OnProgress(bytes, total);
}

// libcurl's own counts are ignored because they cover one attempt and leave out what was on disk
// before it. The file's size covers both. A return value other than 0 aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.callback) return 0;
  const std::uint64_t bytes = transfer.file->size();
  // Until this attempt's answer is checked, total_bytes may still be the last attempt's, so the
  // total is given as unknown.
  const std::uint64_t total = transfer.response_checked ? transfer.total_bytes : 0;
  if (transfer.has_reported) {
    if (bytes == transfer.reported_bytes && total == transfer.reported_total) return 0;
    const bool is_complete = total > 0 && bytes == total;
    // 40 ms after the last report, 300 of 1000 bytes are held back but 1000 of 1000 go out at
    // once. With an unknown total nothing counts as complete, and the interval applies throughout.
    if (!is_complete && Clock::now() - transfer.reported_at < kProgressInterval) return 0;
  }
  if (!report_progress(transfer, bytes, total)) {
    transfer.stop = Stop::kCancelled;
    return 1;
  }
  return 0;
}

// Tells whether another attempt could end differently. stop comes first, as libcurl reports a
// refusing callback merely as a write error or an abort. A 503 or 429 is tried again and a 404 is
// not; an exceeded limit, a failed write and a cancel are final.
bool is_transient(CURLcode code, const Transfer& transfer) {
  if (transfer.stop == Stop::kHttpError) {
    return transfer.http_status >= 500 || transfer.http_status == 429;
  }
  if (transfer.stop == Stop::kBadRange) return true;
  if (transfer.stop != Stop::kNone) return false;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

Error failure_reason(CURLcode code, const Transfer& transfer, const char* curl_message) {
  switch (transfer.stop) {
    case Stop::kHttpError:
      return Error{static_cast<int>(transfer.http_status),
                   "HTTP " + std::to_string(transfer.http_status)};
    case Stop::kTooLarge:
      return Error{kAnswerTooLargeCode, "the answer is larger than the " +
                                            std::to_string(transfer.options->max_bytes) +
                                            " bytes expected"};
    case Stop::kWriteFailed:
      return transfer.file->failure();
    case Stop::kCancelled:
      return Error{CURLE_ABORTED_BY_CALLBACK, "cancelled"};
    case Stop::kBadRange:
      return Error{CURLE_RANGE_ERROR, "the server sent another range than the one asked for"};
    case Stop::kNone:
      break;
  }
  // Says how far the file got, which libcurl's own words do not. This also serves the code that
  // perform_with_retries sets itself when the sizes differ.
  if (code == CURLE_PARTIAL_FILE && transfer.total_bytes > 0) {
    return Error{code, "the transfer ended after " + std::to_string(transfer.file->size()) +
                           " of " + std::to_string(transfer.total_bytes) + " bytes"};
  }
  std::string message = curl_easy_strerror(code);
  if (curl_message[0] != '\0') message += std::string(" (") + curl_message + ")";
  return Error{code, message};
}

// The handle keeps its options from one download to the next, so it is reset and everything is set
// anew. libcurl copies the strings given here but holds on to the addresses of error_buffer and
// transfer, which must last until curl_easy_perform returns.
void set_options(CURL* curl, const std::string& url, Transfer& transfer, char* error_buffer) {
  const DownloadTuning& tuning = download_tuning();
  static const std::string user_agent = std::string("Freshen/") + build_settings::kVersion;
  curl_easy_reset(curl);
  if (CURLSH* share = shared_connections()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, tuning.max_redirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  // Keeps libcurl from using signals for its timeouts; they act on the whole process and do not
  // suit handles on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, tuning.connect_timeout_ms);
  // A transfer below this rate for this many seconds ends with CURLE_OPERATION_TIMEDOUT, which
  // is_transient counts as worth another attempt. A slow but steady transfer is left alone.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, tuning.stall_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, tuning.stall_seconds);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kBufferBytes);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // Bytes on disk must be the bytes the server sent, so the size and hash checks see them.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Despite its name this switches progress calls on; without it on_progress would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// What identifies the resource for a later If-Range: only a strong entity tag or a date will do.
std::string validator_of(const Transfer& transfer) {
  if (!transfer.entity_tag.empty() && transfer.entity_tag.rfind("W/", 0) != 0) return transfer.entity_tag;
  return transfer.last_modified;
}

// The request headers of one attempt: caches on the way are asked for the copy the server
// holds now, and a resumed request for the rest only if the resource is still the same one.
class RequestHeaders {
 public:
  RequestHeaders(bool fresh_copy, const std::string& if_range) {
    if (fresh_copy) {
      add("Cache-Control: no-cache");
      add("Pragma: no-cache");
    }
    // A line break in the value would end this header and begin another, so such a value is left
    // out.
    if (!if_range.empty() && if_range.find_first_of("\r\n") == std::string::npos) {
      add("If-Range: " + if_range);
    }
  }
  ~RequestHeaders() { curl_slist_free_all(list_); }
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;
  curl_slist* list() const { return list_; }

 private:
  void add(const std::string& header) {
    // On failure curl_slist_append returns null and leaves the old list intact, so list_ is kept
    // and the destructor can still free it.
    if (curl_slist* longer = curl_slist_append(list_, header.c_str())) list_ = longer;
  }
  curl_slist* list_ = nullptr;
};

// Makes at most tuning.retries + 1 attempts, each going on from what the file holds by then. With
// 3 retries the fourth failure is returned.
Result<void> perform_with_retries(CURL* curl, const std::string& url, Transfer& transfer) {
  const DownloadTuning& tuning = download_tuning();
  const DownloadOptions& options = *transfer.options;
  const bool has_deadline = options.deadline.count() > 0;
  // Fixed once, so all attempts and the pauses between them draw on the same span of time.
  const auto deadline = Clock::now() + options.deadline;
  char error_buffer[CURL_ERROR_SIZE];
  // The handle outlives this call and must not keep pointing at the buffer.
  struct ForgetErrorBuffer {
    CURL* curl;
    ~ForgetErrorBuffer() { curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr); }
  } forget_error_buffer{curl};
  std::string if_range = options.resume_validator;
  long pause_ms = tuning.retry_pause_ms;
  for (int attempt = 0;; ++attempt) {
    transfer.resume_offset = transfer.file->size();
    transfer.response_checked = false;
    transfer.stop = Stop::kNone;
    transfer.http_status = 0;
    error_buffer[0] = '\0';
    set_options(curl, url, transfer, error_buffer);
    // libcurl does not copy the list, so this object has to live until curl_easy_perform returns.
    // The next attempt's reset drops the old pointer before the handle is used again.
    RequestHeaders headers(options.fresh_copy, transfer.resume_offset > 0 ? if_range : std::string());
    if (headers.list()) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list());
    if (has_deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The time left may have run down to 0 or below, and libcurl takes 0 for no limit at all, so
      // at least 1 ms is set.
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(left.count(), 1)));
    }
    std::string range;
    if (transfer.resume_offset > 0) {
      range = std::to_string(transfer.resume_offset) + "-";
      curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    CURLcode code = curl_easy_perform(curl);
    // An answer without body bytes may not have reached on_body. Unchecked, an empty 404 would
    // pass for a success.
    if (code == CURLE_OK && !transfer.response_checked) check_response(transfer);
    if (!validator_of(transfer).empty()) if_range = validator_of(transfer);
    // Handed out after a failed attempt too, so a caller that keeps the partial file can pass it
    // as resume_validator next time.
    if (options.validator) *options.validator = if_range;
    if (code == CURLE_OK && transfer.stop == Stop::kNone) {
      if (transfer.total_bytes == 0 || transfer.file->size() == transfer.total_bytes) {
        return {};
      }
      // libcurl was content but the file is not whole: a 206 for "bytes 500-799/1000" leaves 800
      // bytes of 1000. As a partial file it is tried again, from 800 on.
      code = CURLE_PARTIAL_FILE;
    }
    if (transfer.stop == Stop::kBadRange && !start_over(transfer)) {
      return transfer.file->failure();
    }
    // The coming pause is counted in: with 300 ms left and a pause of 500 ms, no time would remain
    // for another attempt.
    const bool is_past_deadline = has_deadline && Clock::now() + std::chrono::milliseconds(pause_ms) >= deadline;
    if (is_past_deadline && transfer.stop == Stop::kNone && code == CURLE_OPERATION_TIMEDOUT) {
      return Error{code, "not complete within " + std::to_string(options.deadline.count() / 1000) + " s"};
    }
    if (attempt >= tuning.retries || is_past_deadline || !is_transient(code, transfer)) {
      return failure_reason(code, transfer, error_buffer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    // A first pause of 500 ms is followed by 1000 and 2000 ms, which gives a struggling server
    // more room each time.
    pause_ms *= 2;
  }
}

}  // namespace

// Returns the one object that the downloads read, by reference, so a change made through it counts
// for later attempts as well.
DownloadTuning& download_tuning() {
  static DownloadTuning tuning;
  return tuning;
}

Result<void> download_url_to_file(const std::string& url, const std::string& file,
                                  DownloadProgress* progress, const DownloadOptions& options) {
  CURL* curl = thread_curl_handle();
  if (curl == nullptr) return Error{CURLE_FAILED_INIT, "the HTTP library could not be started"};

  auto output = std::make_unique<DownloadFile>();
  if (options.observer) options.observer->restart();
  bool is_continued = false;
  if (!options.resume_validator.empty() && output->open_to_continue(file, options.max_bytes)) {
    // The observer sees the file from its first byte, the part already there included.
    is_continued = static_cast<bool>(read_file_here_in_pieces(file, [&](const char* data, std::size_t size) {
      if (options.observer) options.observer->append(reinterpret_cast<const unsigned char*>(data), size);
    }));
    // A replay that broke off has already given the observer some bytes, so output and observer
    // both begin again and the whole file is fetched.
    if (!is_continued) {
      output = std::make_unique<DownloadFile>();
      if (options.observer) options.observer->restart();
    }
  }
  if (!is_continued) {
    if (Result<void> opened = output->open(file); !opened) return opened;
  }

  Transfer transfer;
  transfer.curl = curl;
  transfer.file = output.get();
  transfer.options = &options;
  transfer.callback = progress;

  Result<void> result = perform_with_retries(curl, url, transfer);
  // Success depends on finish as well; if it fails, its error replaces the good result and the
  // last progress report is not sent.
  if (result && !output->finish()) result = output->failure();
  if (result && progress) {
    // The last report always carries the whole amount, also when the server named no size.
    const std::uint64_t bytes = output->size();
    const std::uint64_t total = transfer.total_bytes > 0 ? transfer.total_bytes : bytes;
    // on_progress may have sent these very figures already; they are not repeated.
    if (!transfer.has_reported || transfer.reported_bytes != bytes ||
        transfer.reported_total != total) {
      if (!report_progress(transfer, bytes, total)) result = Error{CURLE_ABORTED_BY_CALLBACK, "cancelled"};
    }
  }
  if (!result) {
    // What arrived of a transfer that broke off may be continued later; an answer that was
    // wrong in itself is not worth keeping.
    const bool is_transfer_failure = transfer.stop == Stop::kNone || transfer.stop == Stop::kBadRange;
    // finish is called here just for a part worth keeping. If it fails, or nothing arrived, the
    // file is removed.
    const bool keeps = options.keep_partial && is_transfer_failure && output->finish() && output->size() > 0;
    // The file object goes first, so that it no longer works on the path when that is removed.
    output.reset();
    if (!keeps) unlink(file.c_str());
  }
  return result;
}
