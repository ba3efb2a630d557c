#pragma once

#include <windows.h>
#include <winhttp.h>

#include <string>

// Which proxy a WinHTTP download goes through. Windows only; only the WinHTTP download uses it.

/// The proxy that http_proxy, https_proxy and all_proxy name (each also in upper case, apart
/// from HTTP_PROXY, as with curl), with the hosts of no_proxy to bypass (a name covers its
/// subdomains; "*" covers all), in WinHTTP's terms for WinHttpOpen.
struct EnvironmentProxy {
  bool is_set = false;
  std::wstring proxy;   // "http=host:port;https=host:port"
  std::wstring bypass;  // "name;*.name;..."
};
EnvironmentProxy proxy_from_environment();

/// For a request in a session that names no proxy: sets the proxy of the user's system
/// settings for url (automatic detection or a configuration script, else the named proxy and
/// its bypass list). Leaves the request direct when nothing applies or the script fails.
void use_system_proxy_for(HINTERNET session, HINTERNET request, const std::wstring& url);
