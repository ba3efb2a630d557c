/*
 * Works directly on Win32 calls to give tests folders, whole-file reads and writes, listings,
 * hashes and ports. UTF-8 paths go through system_path before each Win32 file call, and names
 * found on disk come back through wide_to_utf8. Failed setup, writes and required reads are
 * recorded as test failures, while lookups and probes report through their return value.
 */
#include "test_support.h"

// winsock2.h before windows.h, which would bring in the older winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include <gtest/gtest.h>

#include "crypto.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

// The parts of test_support.h that a Windows test program can have on its own: folders and
// files on the real disk. The servers come from run_with_servers (windows_test_support.h).

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  unsigned char random[6] = {};
  random_bytes(random, sizeof random);
  // The 13-character prefix, 12 hex digits and the terminator take 26 of the 32 places.
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "freshen-test-%02x%02x%02x%02x%02x%02x", random[0],
                random[1], random[2], random[3], random[4], random[5]);
  path_ = wide_to_utf8(std::wstring(base, length)) + suffix;  // the base ends with a separator
  // This fails when the name already exists, so two objects cannot silently share a folder that
  // the first destructor would empty.
  if (!CreateDirectoryW(system_path(path_).c_str(), nullptr)) {
    ADD_FAILURE() << "cannot create " << path_;
  }
}

TempFolder::~TempFolder() { remove_all(path_); }

void write_text(const std::string& path, const std::string& content) {
  // Share mode 0 keeps other handles out until the content is complete; CREATE_ALWAYS drops what
  // an existing file held.
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << path;
  DWORD written = 0;
  const bool is_written =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size();
  // Closed before the assertion, which returns at once on failure and would leave the file locked.
  CloseHandle(file);
  ASSERT_TRUE(is_written) << "cannot write " << path;
}

std::string read_text(const std::string& path) {
  std::optional<std::string> content = try_read_text(path);
  if (!content) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return std::move(*content);
}

std::optional<std::string> try_read_text(const std::string& path) {
  // Sharing everything lets a poll such as wait_for_file read a file that its writer still has
  // open.
  HANDLE file = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string content;
  char buffer[65536];
  DWORD got = 0;
  bool is_read = true;
  // Success with 0 bytes marks the end, so 100000 bytes arrive as 65536, 34464 and 0; is_read
  // tells that end from an error.
  while ((is_read = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) && got > 0) {
    content.append(buffer, got);
  }
  CloseHandle(file);
  if (!is_read) return std::nullopt;
  return content;
}

bool path_exists(const std::string& path) {
  return GetFileAttributesW(system_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((system_path(folder) + L"\\*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(wide_to_utf8(name));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  // The file system decides the search order; sorting by bytes puts "B" before "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::string sha256_hex(const std::string& content) {
  const Sha256Digest digest = sha256(content);
  std::string hex;
  char pair[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

// Port 0 in the zeroed address makes bind pick a free port, which getsockname then reads back. The
// probe is closed before returning, so another process may take the port first. 0 means failure.
int free_loopback_port() {
  WSADATA data{};
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  int port = 0;
  const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (probe != INVALID_SOCKET &&
      bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe != INVALID_SOCKET) closesocket(probe);
  WSACleanup();
  return port;
}
