/*
 * Fetches a URL into a file with blocking WinHTTP calls, behind the same download_url_to_file
 * entry point that the libcurl code offers. The URL is split into a Target, the output is opened
 * or continued, and perform_with_retries calls perform_attempt until one succeeds or no further
 * try makes sense. Each attempt takes a shared session, opens its own connection and request
 * handles, checks the answer and then reads the body in a loop that also watches deadline and
 * stall rate. The reason for a failure goes into the Transfer, where is_transient, failure_reason
 * and the final decision to keep or remove the file find it.
 */
#include "url_download.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "download_output_win32.h"
#include "file_ops.h"
#include "wide_string_win32.h"
#include "winhttp_proxy_win32.h"

namespace {

using Clock = std::chrono::steady_clock;

// The most that one read asks for, and the size of the buffer allocated for each attempt that
// reaches the body.
constexpr DWORD kReadBytes = 256 * 1024;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Codes of our own for failures that WinHTTP does not name, apart from its 12xxx range.
constexpr int kCancelledCode = 0x20000002;
// These values lie far above HTTP statuses and WinHTTP's codes, so a caller can tell the kinds
// apart by number alone.
constexpr int kBadRangeCode = 0x20000003;
constexpr int kPartialCode = 0x20000004;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP keeps its connections per session, so one session serves every download with the
// same proxy settings: the install worker goes on over the connection that the check worker
// opened. A proxy named in the environment belongs to the session; without one, the
// session goes direct and each request takes the system's proxy for its URL.
HINTERNET session_for(const EnvironmentProxy& proxy) {
  // Held while a session is being opened too, so two threads that need the same key cannot both
  // create one.
  static std::mutex mutex;
  static std::map<std::wstring, HINTERNET> sessions;  // kept for the process's life
  // Proxy and bypass list together make the key, since a session is opened with both. A set proxy
  // yields at least the separator and so cannot meet the empty key of the direct session.
  const std::wstring key = proxy.is_set ? proxy.proxy + L"|" + proxy.bypass : L"";
  std::lock_guard lock(mutex);
  auto found = sessions.find(key);
  if (found != sessions.end()) return found->second;
  const std::wstring agent = utf8_to_wide(std::string("Freshen/") + build_settings::kVersion);
  HINTERNET session =
      proxy.is_set
          ? WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.proxy.c_str(),
                        proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(), 0)
          : WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                        WINHTTP_NO_PROXY_BYPASS, 0);
  // A failed open is not remembered, so the next attempt tries again. Sessions stay in the map and
  // are never closed here; callers must not close them either.
  if (session) sessions.emplace(key, session);
  return session;
}

// The system's words where it has them; Wine has none for WinHTTP's own codes.
std::string winhttp_error_text(DWORD code) {
  std::string text = windows_error_text(code, GetModuleHandleW(L"winhttp.dll"));
  // A bare number such as "error 12002" means that the system had no words, and the table below
  // supplies them: "the operation timed out". A code that the table lacks keeps its number as
  // text.
  if (text != "error " + std::to_string(code)) return text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server name could not be resolved";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "the redirect failed: too many redirects, or one to another protocol";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate is not trusted";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection failed";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "only http and https are supported";
    default:
      return text;
  }
}

// The parts of a URL as WinHTTP takes them, copied out so that they stay valid for all attempts.
// The full url is kept as well, for looking up the system's proxy.
struct Target {
  std::wstring url;
  std::wstring host;
  std::wstring path;  // with the query
  INTERNET_PORT port = 0;
  bool is_https = false;
};

Result<Target> parse_url(const std::string& url) {
  Target target;
  target.url = utf8_to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks WinHttpCrackUrl to point into the given string instead
  // of copying. The pointers hold while target.url is unchanged, and the parts are copied before
  // it is returned.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(target.url.c_str(), 0, 0, &parts)) {
    const DWORD code = GetLastError();
    return Error{static_cast<int>(code), "not an http or https URL: " + winhttp_error_text(code)};
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) {
    return Error{ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "only http and https are supported"};
  }
  target.is_https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes separately and is joined on again: /a and ?b=1 become /a?b=1. Without it the
  // server would be asked for another resource.
  if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A request needs a path, so a URL that is just a host asks for the root.
  if (target.path.empty()) target.path = L"/";
  target.port = parts.nPort;
  return target;
}

// What one attempt ended with, beyond success.
enum class Stop { kNone, kHttpError, kTooLarge, kWriteFailed, kCancelled, kBadRange, kPartial,
                  kStalled, kNetwork };

// Lives through all attempts of one download. perform_with_retries clears the result fields before
// each, while the reported_ fields go on, so a retry does not repeat the last figures.
struct Transfer {
  DownloadOutput* file = nullptr;
  const DownloadOptions* options = nullptr;
  DownloadProgress* callback = nullptr;
  std::uint64_t total_bytes = 0;  // of the whole resource; 0 while unknown
  DWORD http_status = 0;
  DWORD network_error = 0;
  std::wstring entity_tag;  // from the final answer
  std::wstring last_modified;
  Stop stop = Stop::kNone;

  bool has_reported = false;
  std::uint64_t reported_bytes = 0;
  std::uint64_t reported_total = 0;
  Clock::time_point reported_at;
};

bool report_progress(Transfer& transfer, std::uint64_t bytes, std::uint64_t total) {
  transfer.has_reported = true;
  transfer.reported_bytes = bytes;
  transfer.reported_total = total;
  transfer.reported_at = Clock::now();
  return transfer.callback->OnProgress(bytes, total);
}

// False means that the callback asked to cancel; having no callback, or nothing due to be sent,
// counts as going on. 300 of 1000 bytes wait for the interval, 1000 of 1000 do not.
bool maybe_report(Transfer& transfer) {
  if (!transfer.callback) return true;
  const std::uint64_t bytes = transfer.file->size();
  const std::uint64_t total = transfer.total_bytes;
  if (transfer.has_reported) {
    if (bytes == transfer.reported_bytes && total == transfer.reported_total) return true;
    const bool is_complete = total > 0 && bytes == total;
    if (!is_complete && Clock::now() - transfer.reported_at < kProgressInterval) return true;
  }
  return report_progress(transfer, bytes, total);
}

// The observer follows the file back to its start, or it would take the new bytes for a
// continuation of the old ones.
bool start_over(Transfer& transfer) {
  if (!transfer.file->restart()) return false;
  if (transfer.options->observer) transfer.options->observer->restart();
  return true;
}

// Asks twice: first without a buffer to learn the size in bytes, then for the text. For "206" the
// first call wants 8 bytes, with the terminator, and the second reports 6 without it, so 3
// characters stay. A header that is absent fails with another error and gives an empty string.
std::wstring header_text(HINTERNET request, DWORD query, const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, query, name, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, query, name, text.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

// What names this state of the resource, for a later request to continue only that state:
// a strong entity tag, else the date of its last change.
std::wstring validator_of(const Transfer& transfer) {
  // A tag that begins with W/ is weak: it promises an equivalent resource and not the same bytes,
  // which will not do for joining two parts. The date is used then, or an empty string if there is
  // none.
  if (!transfer.entity_tag.empty() && transfer.entity_tag.rfind(L"W/", 0) != 0) return transfer.entity_tag;
  return transfer.last_modified;
}

// Reads the answer's status and size; an error answer's body never reaches the file.
bool check_response(HINTERNET request, Transfer& transfer, std::uint64_t resume_offset) {
  transfer.http_status = 0;
  DWORD status_size = sizeof transfer.http_status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &transfer.http_status, &status_size,
                      WINHTTP_NO_HEADER_INDEX);
  // Redirects are followed by WinHTTP; one still standing here went past the limit.
  if (transfer.http_status >= 300) {
    transfer.stop = Stop::kHttpError;
    return false;
  }
  const std::wstring length_text = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  // A missing Content-Length becomes 0, which stands for an unknown size from here on.
  const std::uint64_t content_length = length_text.empty() ? 0 : std::wcstoull(length_text.c_str(), nullptr, 10);
  if (resume_offset > 0 && transfer.http_status == 206) {
    unsigned long long start = 0, end = 0, total = 0;
    const std::wstring range = header_text(request, WINHTTP_QUERY_CUSTOM, L"Content-Range");
    const int fields = std::swscanf(range.c_str(), L" bytes %llu-%llu/%llu", &start, &end, &total);
    // With 500 bytes in the file, "bytes 500-999/1000" fills three fields and gives a total of
    // 1000. With * as the size just two are filled, which still proves the start but leaves the
    // total unknown. No header, or another start, cannot be joined to what is there.
    if (fields < 2 || start != resume_offset) {
      transfer.stop = Stop::kBadRange;
      return false;
    }
    transfer.total_bytes = fields == 3 ? total : 0;
  } else {
    // The server sent the whole resource although a part was asked for, so the old bytes go before
    // the new ones are appended.
    if (resume_offset > 0 && !start_over(transfer)) {
      transfer.stop = Stop::kWriteFailed;
      return false;
    }
    transfer.total_bytes = content_length;
  }
  // Stops on the announced size before any of the body is read. The read loop has the same limit,
  // for answers that name no size.
  if (transfer.total_bytes > transfer.options->max_bytes) {
    transfer.stop = Stop::kTooLarge;
    return false;
  }
  return true;
}

// Bounds every wait of one attempt by the stall time and by what is left of the deadline.
void set_timeouts(HINTERNET request, Clock::time_point deadline, bool has_deadline) {
  const DownloadTuning& tuning = download_tuning();
  long long connect_ms = tuning.connect_timeout_ms;
  long long wait_ms = tuning.stall_seconds * 1000;
  if (has_deadline) {
    // At least 1 ms, because WinHTTP takes 0 for waiting without end. With a stall time of 60 s
    // and 12 s left, each wait is cut to 12000 ms.
    const long long left = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    connect_ms = std::min(connect_ms, left);
    wait_ms = std::min(wait_ms, left);
  }
  // The four values are for resolving the name, connecting, sending and receiving. They bound
  // single waits and not their sum, which is why perform_attempt also checks the deadline between
  // reads.
  WinHttpSetTimeouts(request, static_cast<int>(connect_ms), static_cast<int>(connect_ms),
                     static_cast<int>(wait_ms), static_cast<int>(wait_ms));
  // Wine's WinHTTP waits for the answer's headers without end unless told this as well.
  DWORD response_ms = static_cast<DWORD>(wait_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms, sizeof response_ms);
}

// Has to run straight after the failed call, before another one replaces the thread's last error.
// It returns false so that callers can pass its result on.
bool network_failed(Transfer& transfer) {
  transfer.network_error = GetLastError();
  // Wine passes some socket errors through as they are.
  if (transfer.network_error == WSAETIMEDOUT) transfer.network_error = ERROR_WINHTTP_TIMEOUT;
  // Brought to WinHTTP's own code, so that is_transient tries again after a reset whichever way it
  // was reported.
  if (transfer.network_error == WSAECONNRESET || transfer.network_error == WSAECONNABORTED) {
    transfer.network_error = ERROR_WINHTTP_CONNECTION_ERROR;
  }
  transfer.stop = Stop::kNetwork;
  return false;
}

// One request from resume_offset on; true when the whole answer is in the file.
bool perform_attempt(const Target& target, Transfer& transfer, const std::wstring& if_range,
                     Clock::time_point deadline, bool has_deadline) {
  const DownloadTuning& tuning = download_tuning();
  const std::uint64_t resume_offset = transfer.file->size();
  const EnvironmentProxy proxy = proxy_from_environment();
  // Asked for anew in each attempt, so a changed proxy environment leads to another session. The
  // session is borrowed from the map, hence the plain handle.
  HINTERNET session = session_for(proxy);
  if (!session) return network_failed(transfer);
  Internet connection(WinHttpConnect(session, target.host.c_str(), target.port, 0));
  if (!connection) return network_failed(transfer);
  // Declared after the connection and therefore closed before it, on every way out of this
  // function.
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", target.path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.is_https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return network_failed(transfer);
  set_timeouts(request.get(), deadline, has_deadline);
  DWORD redirects = static_cast<DWORD>(tuning.max_redirects);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects, sizeof redirects);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;  // http and https, both ways, as with curl
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // Comes before the request is sent, because the proxy decides where it goes. A proxy from the
  // environment is already part of the session.
  if (!proxy.is_set) use_system_proxy_for(session, request.get(), target.url);

  std::wstring headers;
  if (transfer.options->fresh_copy) headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  if (resume_offset > 0) {
    // An offset of 500 asks for "bytes=500-", everything after the first 500 bytes.
    headers += L"Range: bytes=" + std::to_wstring(resume_offset) + L"-\r\n";
    // The rest only if the resource is still the one the first part came from.
    if (!if_range.empty()) headers += L"If-Range: " + if_range + L"\r\n";
  }
  // A header length of -1 lets WinHTTP measure the zero-terminated text. The answer's headers can
  // be queried only once WinHttpReceiveResponse has succeeded.
  if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return network_failed(transfer);
  }
  transfer.entity_tag = header_text(request.get(), WINHTTP_QUERY_ETAG);
  transfer.last_modified = header_text(request.get(), WINHTTP_QUERY_LAST_MODIFIED);
  if (!check_response(request.get(), transfer, resume_offset)) return false;
  // Reported before the first read, so the callback learns the total, and can cancel, before any
  // of the body arrives.
  if (!maybe_report(transfer)) {
    transfer.stop = Stop::kCancelled;
    return false;
  }

  // A transfer that stays below the stall rate for the stall time has stalled, also when
  // bytes trickle in often enough that no single wait times out.
  const auto stall_window = std::chrono::seconds(tuning.stall_seconds);
  // At 1000 bytes a second over 30 s, each window has to bring 30000 bytes.
  const std::uint64_t stall_window_bytes =
      static_cast<std::uint64_t>(tuning.stall_bytes_per_second) * static_cast<std::uint64_t>(tuning.stall_seconds);
  auto window_start = Clock::now();
  std::uint64_t window_start_bytes = transfer.file->size();
  std::vector<char> buffer(kReadBytes);
  for (;;) {
    // Checked on every round, since the timeouts were set once at the start and a steady flow of
    // data would not trip them.
    if (has_deadline && Clock::now() >= deadline) {
      transfer.network_error = ERROR_WINHTTP_TIMEOUT;
      transfer.stop = Stop::kNetwork;
      return false;
    }
    // Asking what has arrived first keeps each read short: a read for more waits until all
    // of it came, which a trickling server drags out past every stall check.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) return network_failed(transfer);
    // Zero bytes available means the end of the answer and not a pause; the call waits while more
    // is to come. Whether the answer was complete is checked after the loop.
    if (available == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), std::min(available, kReadBytes), &got)) {
      return network_failed(transfer);
    }
    if (got == 0) break;
    // Compares with the room left, which needs size() to be no larger than max_bytes. With 900 of
    // 1000 bytes used, a read of 200 is refused whole, before file or observer see it.
    if (got > transfer.options->max_bytes - transfer.file->size()) {
      transfer.stop = Stop::kTooLarge;
      return false;
    }
    if (!transfer.file->append(buffer.data(), got)) {
      transfer.stop = Stop::kWriteFailed;
      return false;
    }
    if (transfer.options->observer) {
      transfer.options->observer->append(reinterpret_cast<const unsigned char*>(buffer.data()), got);
    }
    if (!maybe_report(transfer)) {
      transfer.stop = Stop::kCancelled;
      return false;
    }
    const auto now = Clock::now();
    // Windows follow one another and do not overlap. If 30000 bytes are needed, 29000 in a full
    // window stall the attempt, while 31000 start a new window with the count taken from here.
    if (now - window_start >= stall_window) {
      if (transfer.file->size() - window_start_bytes < stall_window_bytes) {
        transfer.stop = Stop::kStalled;
        return false;
      }
      window_start = now;
      window_start_bytes = transfer.file->size();
    }
  }
  // A connection can end early without an error from WinHTTP. With a known total the sizes settle
  // it: 800 of 1000 bytes is a partial transfer, which the next attempt can go on with. With an
  // unknown total the end of data is taken as it is.
  if (transfer.total_bytes > 0 && transfer.file->size() != transfer.total_bytes) {
    transfer.stop = Stop::kPartial;
    return false;
  }
  return true;
}

// Says whether a new attempt may end differently. Server errors and 429 may pass, a 404 will not.
// A short, stalled or wrongly placed answer is retried, and of the network errors just those
// listed; an exceeded limit, a failed write or a cancel is final.
bool is_transient(const Transfer& transfer) {
  switch (transfer.stop) {
    case Stop::kHttpError:
      return transfer.http_status >= 500 || transfer.http_status == 429;
    case Stop::kBadRange:
    case Stop::kPartial:
    case Stop::kStalled:
      return true;
    case Stop::kNetwork:
      return transfer.network_error == ERROR_WINHTTP_TIMEOUT ||
             transfer.network_error == ERROR_WINHTTP_CONNECTION_ERROR ||
             transfer.network_error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
             transfer.network_error == ERROR_WINHTTP_RESEND_REQUEST;
    default:
      return false;
  }
}

Error failure_reason(const Transfer& transfer) {
  switch (transfer.stop) {
    case Stop::kHttpError:
      return Error{static_cast<int>(transfer.http_status), "HTTP " + std::to_string(transfer.http_status)};
    case Stop::kTooLarge:
      return Error{kAnswerTooLargeCode, "the answer is larger than the " +
                                            std::to_string(transfer.options->max_bytes) +
                                            " bytes expected"};
    case Stop::kWriteFailed:
      return transfer.file->error();
    case Stop::kCancelled:
      return Error{kCancelledCode, "cancelled"};
    case Stop::kBadRange:
      return Error{kBadRangeCode, "the server sent another range than the one asked for"};
    case Stop::kPartial:
      return Error{kPartialCode, "the transfer ended after " + std::to_string(transfer.file->size()) +
                                     " of " + std::to_string(transfer.total_bytes) + " bytes"};
    case Stop::kStalled:
      // The read loop found the stall itself, so there is no WinHTTP error to quote. It shares the
      // timeout code, as a caller would treat both alike.
      return Error{ERROR_WINHTTP_TIMEOUT,
                   "the transfer stalled below " + std::to_string(download_tuning().stall_bytes_per_second) +
                       " bytes a second for " + std::to_string(download_tuning().stall_seconds) + " s"};
    case Stop::kNetwork:
    case Stop::kNone:
      break;
  }
  return Error{static_cast<int>(transfer.network_error), winhttp_error_text(transfer.network_error)};
}

// Repeats perform_attempt, which picks up at the file's current size, for at most tuning.retries +
// 1 rounds. It returns success, or the reason of the last failure.
Result<void> perform_with_retries(const Target& target, Transfer& transfer) {
  const DownloadTuning& tuning = download_tuning();
  const DownloadOptions& options = *transfer.options;
  const bool has_deadline = options.deadline.count() > 0;
  // Set once for all rounds and their pauses. With a deadline of 0 it is not used.
  const auto deadline = Clock::now() + options.deadline;
  long pause_ms = tuning.retry_pause_ms;
  std::wstring if_range = utf8_to_wide(options.resume_validator);
  for (int attempt = 0;; ++attempt) {
    transfer.stop = Stop::kNone;
    transfer.http_status = 0;
    transfer.network_error = 0;
    transfer.entity_tag.clear();
    transfer.last_modified.clear();
    const bool is_done = perform_attempt(target, transfer, if_range, deadline, has_deadline);
    if (!validator_of(transfer).empty()) if_range = validator_of(transfer);
    // Passed on after failures too: together with a kept partial file it lets a later call ask for
    // the rest.
    if (options.validator) *options.validator = wide_to_utf8(if_range);
    if (is_done) return {};
    // The server's range did not fit the file, so the next round must not ask for the same one. It
    // takes its offset from the restarted file.
    if (transfer.stop == Stop::kBadRange && !start_over(transfer)) return transfer.file->error();
    // Counts the pause in, so the thread does not sleep towards a deadline that leaves no time to
    // try again.
    const bool is_past_deadline = has_deadline && Clock::now() + std::chrono::milliseconds(pause_ms) >= deadline;
    const bool timed_out = transfer.stop == Stop::kStalled ||
                           (transfer.stop == Stop::kNetwork && transfer.network_error == ERROR_WINHTTP_TIMEOUT);
    // A timeout this close to the deadline is reported as the deadline's doing, which tells the
    // user more than a single wait that ran out. Other failures keep their own reason.
    if (is_past_deadline && timed_out) {
      return Error{ERROR_WINHTTP_TIMEOUT,
                   "not complete within " + std::to_string(options.deadline.count() / 1000) + " s"};
    }
    if (attempt >= tuning.retries || is_past_deadline || !is_transient(transfer)) {
      return failure_reason(transfer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    pause_ms *= 2;
  }
}

}  // namespace

// One object for the process, built at first use and returned by reference. Values set through it
// reach downloads that read them afterwards; the first retry pause is read once per download.
DownloadTuning& download_tuning() {
  static DownloadTuning tuning;
  return tuning;
}

Result<void> download_url_to_file(const std::string& url, const std::string& file,
                                  DownloadProgress* progress, const DownloadOptions& options) {
  // Parsed before the output is touched, so a URL that cannot be used leaves an existing file as
  // it was.
  Result<Target> target = parse_url(url);
  if (!target) return target.error();
  DownloadOutput output;
  if (options.observer) options.observer->restart();
  bool is_continued = false;
  if (!options.resume_validator.empty() && output.open_to_continue(file, options.max_bytes)) {
    // The observer sees the file from its first byte, the part already there included.
    is_continued = static_cast<bool>(read_file_here_in_pieces(file, [&](const char* data, std::size_t size) {
      if (options.observer) options.observer->append(reinterpret_cast<const unsigned char*>(data), size);
    }));
    // A replay that failed part way has fed the observer bytes that will now be fetched again, so
    // it goes back to the start.
    if (!is_continued && options.observer) options.observer->restart();
  }
  if (!is_continued) {
    if (Result<void> created = output.create(file); !created) return created;
  }

  Transfer transfer;
  transfer.file = &output;
  transfer.options = &options;
  transfer.callback = progress;
  Result<void> result = perform_with_retries(target.value(), transfer);
  // The download succeeds only if closing the output does too; a failure there becomes the result.
  if (result && !output.close()) result = output.error();
  if (result && progress) {
    // The last report always carries the whole amount, also when the server named no size.
    const std::uint64_t bytes = output.size();
    const std::uint64_t total = transfer.total_bytes > 0 ? transfer.total_bytes : bytes;
    // The read loop may have sent the full figures already. A cancel in answer to this last report
    // still turns the download into a failure, and the file is removed below.
    if (!transfer.has_reported || transfer.reported_bytes != bytes || transfer.reported_total != total) {
      if (!report_progress(transfer, bytes, total)) result = Error{kCancelledCode, "cancelled"};
    }
  }
  if (!result) {
    // What arrived of a transfer that broke off may be continued later; an answer that was
    // wrong in itself is not worth keeping.
    const bool is_transfer_failure = transfer.stop == Stop::kNetwork || transfer.stop == Stop::kPartial ||
                                     transfer.stop == Stop::kStalled || transfer.stop == Stop::kBadRange;
    // close comes last, so it runs just for a part worth keeping, and a part that cannot be closed
    // properly is removed with the rest.
    const bool keeps = options.keep_partial && is_transfer_failure && output.size() > 0 && output.close();
    if (!keeps) output.remove();
  }
  return result;
}
