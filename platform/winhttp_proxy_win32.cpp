/*
 * Finds the proxy for a WinHTTP download in the environment variables or in the user's system
 * settings. proxy_from_environment only builds strings in WinHTTP's list syntax and touches no
 * handle. use_system_proxy_for sets its answer on one request: it tries the script or automatic
 * detection first and the named proxy after that.
 */
#include "winhttp_proxy_win32.h"

#include <cstdlib>
#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
  const wchar_t* value = _wgetenv(name);
  return value ? std::wstring(value) : std::wstring();
}

std::wstring first_set(std::initializer_list<const wchar_t*> names) {
  for (const wchar_t* name : names) {
    std::wstring value = environment(name);
    // A variable that is set but empty counts as unset, so the next name gets its turn.
    if (!value.empty()) return value;
  }
  return {};
}

// WinHTTP names a proxy as host:port, without a scheme, credentials or a trailing '/'.
std::wstring proxy_server_of(std::wstring value) {
  const auto scheme_end = value.find(L"://");
  if (scheme_end != std::wstring::npos) value = value.substr(scheme_end + 3);
  const auto path = value.find(L'/');
  if (path != std::wstring::npos) value.resize(path);
  const auto credentials = value.rfind(L'@');
  if (credentials != std::wstring::npos) value = value.substr(credentials + 1);
  return value;
}

std::wstring trimmed(std::wstring text) {
  while (!text.empty() && text.front() == L' ') text.erase(0, 1);
  while (!text.empty() && text.back() == L' ') text.pop_back();
  return text;
}

// Owns the strings WinHTTP allocates for the settings. Options that borrow them may be used only
// while this object lives.
struct UserProxyConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  bool is_read = false;
  UserProxyConfig() { is_read = WinHttpGetIEProxyConfigForCurrentUser(&config) != 0; }
  ~UserProxyConfig() {
    for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
      if (text) GlobalFree(text);
    }
  }
};

// A configuration script or automatic detection answers per URL; false when neither is set
// or neither gives an answer.
bool use_automatic_proxy(HINTERNET session, HINTERNET request, const std::wstring& url,
                         const UserProxyConfig& user) {
  WINHTTP_AUTOPROXY_OPTIONS options{};
  // The script's address wins when both are set; only one of the two ways is asked per call.
  if (user.config.lpszAutoConfigUrl) {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = user.config.lpszAutoConfigUrl;
  } else if (user.config.fAutoDetect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return false;
  }
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return false;
  // The option has to be set before the strings in info are freed. An answer that says to go
  // direct also returns true, so the named proxy is not tried then.
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  if (info.lpszProxy) GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return true;
}

}  // namespace

EnvironmentProxy proxy_from_environment() {
  const std::wstring all = first_set({L"all_proxy", L"ALL_PROXY"});
  std::wstring http = first_set({L"http_proxy"});
  std::wstring https = first_set({L"https_proxy", L"HTTPS_PROXY"});
  // all_proxy fills in only for a scheme without a variable of its own.
  if (http.empty()) http = all;
  if (https.empty()) https = all;
  EnvironmentProxy result;
  if (http.empty() && https.empty()) return result;
  const std::wstring no_proxy = first_set({L"no_proxy", L"NO_PROXY"});
  std::size_t start = 0;
  // Without a further comma, end is the list's size and start becomes one more, which ends the
  // loop. An empty list gives one empty entry, which is skipped.
  while (start <= no_proxy.size()) {
    std::size_t end = no_proxy.find(L',', start);
    if (end == std::wstring::npos) end = no_proxy.size();
    std::wstring entry = trimmed(no_proxy.substr(start, end - start));
    start = end + 1;
    if (entry == L"*") return result;  // every host goes direct
    // ".example.com, localhost" gives "example.com;*.example.com;localhost;*.localhost": the name
    // itself and its subdomains need separate patterns.
    if (!entry.empty() && entry.front() == L'.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (!result.bypass.empty()) result.bypass += L';';
    result.bypass += entry + L";*." + entry;
  }
  result.is_set = true;
  if (!http.empty()) result.proxy = L"http=" + proxy_server_of(http);
  if (!https.empty()) {
    if (!result.proxy.empty()) result.proxy += L';';
    result.proxy += L"https=" + proxy_server_of(https);
  }
  return result;
}

void use_system_proxy_for(HINTERNET session, HINTERNET request, const std::wstring& url) {
  // Read per download: the user may change the settings while the program runs.
  UserProxyConfig user;
  if (!user.is_read) return;
  if (use_automatic_proxy(session, request, url, user)) return;
  if (!user.config.lpszProxy) return;
  WINHTTP_PROXY_INFO info{};
  info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  // These strings are borrowed from user, whose destructor frees them, so they are not freed here.
  info.lpszProxy = user.config.lpszProxy;
  info.lpszProxyBypass = user.config.lpszProxyBypass;
  WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
}
