#include "http_attempt.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "build_settings.h"
#include "wide_string_win32.h"
#include "winhttp_proxy_win32.h"

namespace {

constexpr DWORD kReadBytes = 256 * 1024;

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// WinHTTP keeps its connections per session, so one session serves every download with the
// same proxy settings: the install worker goes on over the connection that the check worker
// opened. A proxy named in the environment belongs to the session; without one, the
// session goes direct and each request takes the system's proxy for its URL.
HINTERNET session_for(const EnvironmentProxy& proxy) {
  static std::mutex mutex;
  static std::map<std::wstring, HINTERNET> sessions;  // kept for the process's life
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
  if (session) sessions.emplace(key, session);
  return session;
}

// The system's words where it has them; Wine has none for WinHTTP's own codes.
std::string winhttp_error_text(DWORD code) {
  std::string text = windows_error_text(code, GetModuleHandleW(L"winhttp.dll"));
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
  if (parts.lpszExtraInfo) target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  target.port = parts.nPort;
  return target;
}

std::wstring header_text(HINTERNET request, DWORD query,
                         const wchar_t* name = WINHTTP_HEADER_NAME_BY_INDEX) {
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

// The final answer's head. Redirects are followed by WinHTTP, so one still standing here went
// past the limit, and its status says so.
HttpResponseHead read_head(HINTERNET request) {
  HttpResponseHead head;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<long>(status);
  const std::wstring length = header_text(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!length.empty()) head.content_length = std::wcstoull(length.c_str(), nullptr, 10);
  unsigned long long start = 0, end = 0, total = 0;
  const std::wstring range = header_text(request, WINHTTP_QUERY_CUSTOM, L"Content-Range");
  const int fields = std::swscanf(range.c_str(), L" bytes %llu-%llu/%llu", &start, &end, &total);
  if (fields >= 2) head.range_start = start;
  if (fields == 3) head.range_total = total;
  head.entity_tag = wide_to_utf8(header_text(request, WINHTTP_QUERY_ETAG));
  head.last_modified = wide_to_utf8(header_text(request, WINHTTP_QUERY_LAST_MODIFIED));
  return head;
}

void set_timeouts(HINTERNET request, const HttpRequest& asked) {
  const int connect_ms = static_cast<int>(asked.connect_timeout_ms);
  const int wait_ms = static_cast<int>(asked.wait_timeout_ms);
  WinHttpSetTimeouts(request, connect_ms, connect_ms, wait_ms, wait_ms);
  // Wine's WinHTTP waits for the answer's headers without end unless told this as well.
  DWORD response_ms = static_cast<DWORD>(wait_ms);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response_ms,
                   sizeof response_ms);
}

HttpAttemptEnd network_failure(DWORD code) {
  // Wine passes some socket errors through as they are.
  if (code == WSAETIMEDOUT) code = ERROR_WINHTTP_TIMEOUT;
  if (code == WSAECONNRESET || code == WSAECONNABORTED) code = ERROR_WINHTTP_CONNECTION_ERROR;
  const bool is_timeout = code == ERROR_WINHTTP_TIMEOUT;
  const bool is_transient = is_timeout || code == ERROR_WINHTTP_CONNECTION_ERROR ||
                            code == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
                            code == ERROR_WINHTTP_RESEND_REQUEST;
  return HttpAttemptEnd::failed(Error{static_cast<int>(code), winhttp_error_text(code)},
                                is_transient, is_timeout);
}

HttpAttemptEnd last_network_failure() { return network_failure(GetLastError()); }

}  // namespace

HttpAttemptEnd perform_http_attempt(const HttpRequest& asked, HttpReceiver& receiver) {
  Result<Target> target = parse_url(asked.url);
  if (!target) return HttpAttemptEnd::failed(target.error());
  const EnvironmentProxy proxy = proxy_from_environment();
  HINTERNET session = session_for(proxy);
  if (!session) return last_network_failure();
  Internet connection(WinHttpConnect(session, target.value().host.c_str(), target.value().port, 0));
  if (!connection) return last_network_failure();
  Internet request(WinHttpOpenRequest(connection.get(), asked.head_only ? L"HEAD" : L"GET",
                                      target.value().path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      target.value().is_https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return last_network_failure();
  set_timeouts(request.get(), asked);
  DWORD redirects = static_cast<DWORD>(asked.max_redirects);
  WinHttpSetOption(request.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                   sizeof redirects);
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;  // http and https, both ways, as curl does
  WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  if (!proxy.is_set) use_system_proxy_for(session, request.get(), target.value().url);

  std::wstring headers;
  if (asked.fresh_copy) headers += L"Cache-Control: no-cache\r\nPragma: no-cache\r\n";
  if (!asked.if_none_match.empty()) {
    headers += L"If-None-Match: " + utf8_to_wide(asked.if_none_match) + L"\r\n";
  }
  if (!asked.if_modified_since.empty()) {
    headers += L"If-Modified-Since: " + utf8_to_wide(asked.if_modified_since) + L"\r\n";
  }
  if (asked.range_start > 0) {
    headers += L"Range: bytes=" + std::to_wstring(asked.range_start) + L"-\r\n";
    // A validator with a line break in it would add headers of the server's choosing.
    if (!asked.if_range.empty() && asked.if_range.find_first_of("\r\n") == std::string::npos) {
      headers += L"If-Range: " + utf8_to_wide(asked.if_range) + L"\r\n";
    }
  }
  if (!WinHttpSendRequest(
          request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !WinHttpReceiveResponse(request.get(), nullptr)) {
    return last_network_failure();
  }
  if (!receiver.on_head(read_head(request.get()))) return HttpAttemptEnd::stopped();
  if (asked.head_only) return HttpAttemptEnd::done();

  // A rate limit is kept by the receiver, which asks for small pieces to hold back one at a time.
  const DWORD read_bytes =
      asked.max_piece_bytes > 0
          ? static_cast<DWORD>(std::min<std::size_t>(asked.max_piece_bytes, kReadBytes))
          : kReadBytes;
  std::vector<char> buffer(read_bytes);
  for (;;) {
    if (!receiver.on_wait()) return HttpAttemptEnd::stopped();
    // Asking what has arrived first keeps each read short: a read for more waits until all
    // of it came, which a trickling server drags out past every stall check.
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) return last_network_failure();
    if (available == 0) break;
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), buffer.data(), std::min(available, read_bytes), &got)) {
      return last_network_failure();
    }
    if (got == 0) break;
    if (!receiver.on_body(buffer.data(), got)) return HttpAttemptEnd::stopped();
  }
  return HttpAttemptEnd::done();
}
