// What only the WinHTTP download service shows; the contract that every system shares is in
// tests/platform/url_download_contract_test.cpp.
#include "url_download.h"

#include <windows.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "crypto.h"
#include "download_test_base.h"
#include "wide_string_win32.h"
#include "windows_test_support.h"

namespace {

class WinHttpDownloadTest : public DownloadTestBase {};

TEST_F(WinHttpDownloadTest, NamesOutsideTheCodePageAndLongPathsWork) {
  write_text(served_folder() + "/data.bin", "payload");
  // Deeper than MAX_PATH, through folders with Chinese names.
  std::string folder = local.path();
  while (folder.size() < 300) {
    folder += "\\资料文件夹-0123456789";
    ASSERT_TRUE(CreateDirectoryW(system_path(folder).c_str(), nullptr)) << folder;
  }
  DownloadOptions options;
  ASSERT_EQ(
      reason(download_url_to_file(nginx_url("data.bin"), folder + "/更新.tmp", nullptr, options)),
      "");
  EXPECT_EQ(read_text(folder + "\\更新.tmp"), "payload");
}

TEST_F(WinHttpDownloadTest, SecureServerThatCannotBeTrustedGivesNothing) {
  // The system's TLS and certificate store decide: a certificate of the server's own making
  // proves nothing about who answers. (Wine ends such a connection as a failed secure channel.)
  write_text(served_folder() + "/secure.txt", "only over a trusted connection");
  const char* port = std::getenv("FRESHEN_TEST_HTTPS_PORT");
  ASSERT_NE(port, nullptr);
  const Result<void> result = download("https://127.0.0.1:" + std::string(port) + "/secure.txt");
  EXPECT_FALSE(result);
  EXPECT_NE(reason(result), "");
  EXPECT_EQ(reason(result).find("HTTP "), std::string::npos)
      << "no answer may be read: " << reason(result);
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, PlantedSecondNameAtTheFileIsReplacedNotWrittenThrough) {
  // A hard link is a name that another user can plant for a file outside the program folder
  // (Wine plants no symbolic links, which the same removal and CREATE_NEW also cover).
  TempFolder outside;
  write_text(outside / "victim", "keep me");
  ASSERT_TRUE(CreateHardLinkW(system_path(target()).c_str(),
                              system_path(outside / "victim").c_str(), nullptr));
  ASSERT_EQ(reason(download(fault_url("data/100"))), "");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  EXPECT_EQ(read_text(target()), pattern_bytes(100));
  // A failed download removes its own file, and still leaves the other name alone.
  ASSERT_TRUE(DeleteFileW(system_path(target()).c_str()));
  ASSERT_TRUE(CreateHardLinkW(system_path(target()).c_str(),
                              system_path(outside / "victim").c_str(), nullptr));
  EXPECT_EQ(reason(download(fault_url("status/404"))), "HTTP 404");
  EXPECT_EQ(read_text(outside / "victim"), "keep me");
  EXPECT_FALSE(path_exists(target()));
}

TEST_F(WinHttpDownloadTest, ProxyFromTheEnvironmentIsUsedUnlessTheHostIsExempt) {
  // The fault server is no proxy: through it, the request line names the full URL and the
  // answer is not the file. Exempt by no_proxy, the request goes straight to nginx.
  write_text(served_folder() + "/direct.txt", "straight from nginx");
  const std::wstring proxy = L"http://127.0.0.1:" + std::to_wstring(fault_port());
  _wputenv_s(L"http_proxy", proxy.c_str());
  _wputenv_s(L"no_proxy", L"localhost,127.0.0.1");
  const Result<void> exempt = download(nginx_url("direct.txt"));
  _wputenv_s(L"no_proxy", L"");
  const Result<void> proxied = download(nginx_url("direct.txt"));
  _wputenv_s(L"http_proxy", L"");
  ASSERT_EQ(reason(exempt), "");
  EXPECT_FALSE(proxied && read_text(target()) == "straight from nginx") << reason(proxied);
}

}  // namespace
