#include "http_attempt.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

#include "build_settings.h"

namespace {

constexpr long kBufferBytes = 256 * 1024;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// Connections, TLS sessions and name lookups are shared by every thread's handle, so the
// install worker goes on over the connection that the check worker opened.
class SharedConnections {
 public:
  SharedConnections() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedConnections::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedConnections::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data data :
         {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      curl_share_setopt(share_, CURLSHOPT_SHARE, data);
    }
  }
  CURLSH* get() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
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
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return nullptr;
  thread_local std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  return handle.get();
}

// One attempt's answer as libcurl hands it over, passed on to the receiver.
struct Answer {
  CURL* curl = nullptr;
  HttpReceiver* receiver = nullptr;
  HttpResponseHead head;  // of the latest answer; reset by each status line
  bool has_passed_head = false;
  bool has_receiver_stopped = false;
};

// The status is only final once the first body byte arrives (or the transfer ends): an answer
// before it may have been a redirect that libcurl follows.
bool pass_head(Answer& answer) {
  answer.has_passed_head = true;
  curl_easy_getinfo(answer.curl, CURLINFO_RESPONSE_CODE, &answer.head.status);
  curl_off_t content_length = -1;
  curl_easy_getinfo(answer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &content_length);
  if (content_length >= 0) answer.head.content_length = static_cast<std::uint64_t>(content_length);
  if (answer.receiver->on_head(answer.head)) return true;
  answer.has_receiver_stopped = true;
  return false;
}

// libcurl's callbacks are C: nothing may be thrown through them, so a failed allocation ends
// the transfer instead.
size_t on_body(char* data, size_t, size_t size, void* user) noexcept {
  auto& answer = *static_cast<Answer*>(user);
  try {
    if (!answer.has_passed_head && !pass_head(answer)) return CURL_WRITEFUNC_ERROR;
    if (answer.receiver->on_body(data, size)) return size;
  } catch (...) {
  }
  answer.has_receiver_stopped = true;
  return CURL_WRITEFUNC_ERROR;
}

size_t on_header(char* data, size_t, size_t size, void* user) noexcept try {
  auto& answer = *static_cast<Answer*>(user);
  const std::string line(data, size);
  auto value_after = [&](std::size_t name_length) {
    const std::string value = line.substr(name_length);
    const auto first = value.find_first_not_of(" \t");
    const auto last = value.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  };
  if (line.rfind("HTTP/", 0) == 0) {  // a new answer, after a redirect or an interim one
    answer.head = HttpResponseHead{};
  } else if (strncasecmp(line.c_str(), "etag:", 5) == 0) {
    answer.head.entity_tag = value_after(5);
  } else if (strncasecmp(line.c_str(), "last-modified:", 14) == 0) {
    answer.head.last_modified = value_after(14);
  } else if (line.size() > 14 && strncasecmp(line.c_str(), "content-range:", 14) == 0) {
    unsigned long long start = 0, end = 0, total = 0;
    const int fields =
        std::sscanf(line.c_str() + 14, " bytes %llu-%llu/%llu", &start, &end, &total);
    if (fields >= 2) answer.head.range_start = start;
    if (fields == 3) answer.head.range_total = total;
  }
  return size;
} catch (...) {
  return 0;  // ends the transfer
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& answer = *static_cast<Answer*>(user);
  try {
    if (answer.receiver->on_wait()) return 0;
  } catch (...) {
  }
  answer.has_receiver_stopped = true;
  return 1;
}

bool is_transient(CURLcode code) {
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

// The request headers of one attempt, freed with it.
class RequestHeaders {
 public:
  explicit RequestHeaders(const HttpRequest& request) {
    if (request.fresh_copy) {
      add("Cache-Control: no-cache");
      add("Pragma: no-cache");
    }
    if (!request.if_none_match.empty()) add("If-None-Match: " + request.if_none_match);
    if (!request.if_modified_since.empty()) add("If-Modified-Since: " + request.if_modified_since);
    // A validator with a line break in it would add headers of the server's choosing.
    if (request.range_start > 0 && !request.if_range.empty() &&
        request.if_range.find_first_of("\r\n") == std::string::npos) {
      add("If-Range: " + request.if_range);
    }
  }
  ~RequestHeaders() { curl_slist_free_all(list_); }
  RequestHeaders(const RequestHeaders&) = delete;
  RequestHeaders& operator=(const RequestHeaders&) = delete;
  curl_slist* list() const { return list_; }

 private:
  void add(const std::string& header) {
    if (curl_slist* longer = curl_slist_append(list_, header.c_str())) list_ = longer;
  }
  curl_slist* list_ = nullptr;
};

void set_options(CURL* curl, const HttpRequest& request, Answer& answer, char* error_buffer) {
  static const std::string user_agent = std::string("Freshen/") + build_settings::kVersion;
  curl_easy_reset(curl);
  if (CURLSH* share = shared_connections()) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  // A rate limit is kept by the receiver, which asks for small pieces to hold back one at a time.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE,
                   request.max_piece_bytes > 0
                       ? std::min<long>(kBufferBytes, static_cast<long>(request.max_piece_bytes))
                       : kBufferBytes);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  // Bytes on disk must be the bytes the server sent, so the size and hash checks see them.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  // Called about once a second also while nothing arrives, which is how the receiver keeps
  // its stall rule and deadline.
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  if (request.head_only) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
}

}  // namespace

HttpAttemptEnd perform_http_attempt(const HttpRequest& request, HttpReceiver& receiver) {
  CURL* curl = thread_curl_handle();
  if (curl == nullptr) {
    return HttpAttemptEnd::failed(
        Error{CURLE_FAILED_INIT, "the HTTP library could not be started"});
  }
  Answer answer;
  answer.curl = curl;
  answer.receiver = &receiver;
  char error_buffer[CURL_ERROR_SIZE] = "";
  // The handle outlives this call and must not keep pointing at the buffer.
  struct ForgetErrorBuffer {
    CURL* curl;
    ~ForgetErrorBuffer() { curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr); }
  } forget_error_buffer{curl};
  set_options(curl, request, answer, error_buffer);
  RequestHeaders headers(request);
  if (headers.list()) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list());
  std::string range;
  if (request.range_start > 0) {
    range = std::to_string(request.range_start) + "-";
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
  }

  const CURLcode code = curl_easy_perform(curl);
  if (answer.has_receiver_stopped) return HttpAttemptEnd::stopped();
  // A body that ends before its announced length is the receiver's to judge.
  const bool is_done = code == CURLE_OK || (code == CURLE_PARTIAL_FILE && answer.has_passed_head &&
                                            answer.head.content_length.has_value());
  if (is_done) {
    if (!answer.has_passed_head && !pass_head(answer)) return HttpAttemptEnd::stopped();
    return HttpAttemptEnd::done();
  }
  std::string message = curl_easy_strerror(code);
  if (error_buffer[0] != '\0') message += std::string(" (") + error_buffer + ")";
  return HttpAttemptEnd::failed(Error{code, message}, is_transient(code),
                                code == CURLE_OPERATION_TIMEDOUT);
}
