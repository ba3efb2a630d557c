#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "result.h"

// One HTTP request, the step that each system's HTTP library performs for the download core
// (url_download.cpp). Everything around it, retries, deadlines, resuming, progress and the
// words of a failure, belongs to the core, so that every system behaves alike.

/// What one attempt asks for.
struct HttpRequest {
  std::string url;
  /// Non-zero: ask only for the bytes from here on (Range), and only if the resource still has
  /// the validator if_range (If-Range), when it is not empty.
  std::uint64_t range_start = 0;
  std::string if_range;
  /// Ask caches and proxies on the way for a fresh copy (Cache-Control: no-cache).
  bool fresh_copy = false;
  /// Non-empty: send the body only if the resource changed (If-None-Match with an entity tag,
  /// If-Modified-Since with a date); the server answers 304 otherwise. Free of line breaks.
  std::string if_none_match;
  std::string if_modified_since;
  /// Ask for the head of the answer alone (HEAD): its status and size, and no body.
  bool head_only = false;
  /// How long connecting (name lookup included) may take.
  long connect_timeout_ms = 0;
  /// How long any one wait for the server (the answer, the next bytes) may take.
  long wait_timeout_ms = 0;
  long max_redirects = 0;
  /// Non-zero: hand the body over in pieces of at most about this many bytes (a library may
  /// round it up to its smallest buffer), so that a receiver that paces the transfer holds
  /// back little at a time.
  std::size_t max_piece_bytes = 0;
};

/// The final answer's head, after redirects and interim answers.
struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  /// From Content-Range: the first byte sent and the resource's whole size, where given.
  std::optional<std::uint64_t> range_start;
  std::optional<std::uint64_t> range_total;
  std::string entity_tag;
  std::string last_modified;
};

/// Receives one attempt's answer, on the thread that performs the attempt.
class HttpReceiver {
 public:
  /// The head of the final answer, before any byte of its body; always called once before an
  /// attempt ends as kDone. False ends the attempt.
  virtual bool on_head(const HttpResponseHead& head) = 0;
  /// The next piece of the body. False ends the attempt.
  virtual bool on_body(const char* data, std::size_t size) = 0;
  /// Called at least about once a second while the attempt waits, so that the core can keep
  /// its deadline and see a stall. False ends the attempt.
  virtual bool on_wait() = 0;

 protected:
  ~HttpReceiver() = default;
};

/// How one attempt ended.
struct HttpAttemptEnd {
  enum class Kind {
    kDone,     // the server closed the body: complete, or short of its length
    kStopped,  // the receiver answered false
    kFailed,   // the request or the transfer failed: error says why
  };
  Kind kind = Kind::kDone;
  Error error;
  /// Whether the same request may succeed when made again: a reset connection, a time-out.
  bool is_transient = false;
  bool is_timeout = false;

  static HttpAttemptEnd done() { return HttpAttemptEnd{}; }
  static HttpAttemptEnd stopped() {
    HttpAttemptEnd end;
    end.kind = Kind::kStopped;
    return end;
  }
  static HttpAttemptEnd failed(Error error, bool is_transient = false, bool is_timeout = false) {
    return HttpAttemptEnd{Kind::kFailed, std::move(error), is_transient, is_timeout};
  }
};

/// Performs the request once, reporting the answer to receiver. Only http and https, also
/// across redirects; bytes are passed on as the server sent them (no content decoding).
/// Connections are kept for the next attempt, also on another thread. Any thread.
HttpAttemptEnd perform_http_attempt(const HttpRequest& request, HttpReceiver& receiver);
