#include "download_sink.h"

#include <windows.h>

#include <memory>

#include "file_ops_win32.h"
#include "wide_string_win32.h"
#include "wine_links_win32.h"

namespace {

// Writes go through the system's cache: Windows hands them to the disk on its own, and the
// file is flushed before it is put in place.
class WindowsDownloadSink final : public DownloadSink {
 public:
  Result<void> create(const std::string& path) override;
  Result<void> open_to_continue(const std::string& path, std::uint64_t below_bytes) override;
  void expect_size(std::uint64_t) override {}
  bool append(const char* data, std::size_t size) override;
  bool restart() override;
  bool finish() override;
  void remove() override;
  std::uint64_t size() const override { return size_; }
  Error failure() const override { return error_; }

 private:
  struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
  };
  std::string path_;
  std::wstring name_;
  std::unique_ptr<void, HandleCloser> file_;  // empty once closed
  std::uint64_t size_ = 0;
  Error error_;
};

}  // namespace

std::unique_ptr<DownloadSink> make_download_sink(std::uint64_t) {
  return std::make_unique<WindowsDownloadSink>();
}

Result<void> WindowsDownloadSink::create(const std::string& path) {
  file_.reset();
  path_ = path;
  name_ = system_path(path);
  // Whatever stands at the name goes first, a planted link or junction included (itself, never
  // what it leads to); CREATE_NEW with the reparse point flag then fails rather than open
  // anything that appeared since. A name removed while a scanner holds the file stays taken
  // until it lets go, so the pair is tried again for a while, as a file in use is.
  HANDLE file = INVALID_HANDLE_VALUE;
  bool is_name_taken = false;
  const DWORD code = retry_while_in_use([&] {
    if (const DWORD removed = remove_file_itself(name_); removed != ERROR_SUCCESS &&
                                                         removed != ERROR_FILE_NOT_FOUND &&
                                                         removed != ERROR_PATH_NOT_FOUND) {
      return removed;
    }
    file = CreateFileW(name_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file != INVALID_HANDLE_VALUE) return static_cast<DWORD>(ERROR_SUCCESS);
    const DWORD why = GetLastError();
    is_name_taken = why == ERROR_FILE_EXISTS;
    return is_name_taken ? static_cast<DWORD>(ERROR_SHARING_VIOLATION) : why;
  });
  if (code != ERROR_SUCCESS) {
    return windows_error("create", path, is_name_taken ? ERROR_FILE_EXISTS : code);
  }
  file_.reset(file);
  return {};
}

Result<void> WindowsDownloadSink::open_to_continue(const std::string& path,
                                                   std::uint64_t below_bytes) {
  path_ = path;
  name_ = system_path(path);
  HANDLE file = CreateFileW(name_.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_windows_error("open", path);
  std::unique_ptr<void, HandleCloser> opened(file);
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  LARGE_INTEGER end{};
  if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & not_plain) != 0 ||
      info.nNumberOfLinks != 1 || leads_through_unix_link(file, name_) ||
      ((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow) >= below_bytes ||
      !SetFilePointerEx(file, end, nullptr, FILE_END)) {
    return Error{ERROR_ACCESS_DENIED, "continue " + path + ": not a partial download of ours"};
  }
  size_ = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  file_ = std::move(opened);
  return {};
}

bool WindowsDownloadSink::append(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(file_.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
        written == 0) {
      error_ = last_windows_error("write", path_);
      return false;
    }
    data += written;
    size -= written;
    size_ += written;
  }
  return true;
}

bool WindowsDownloadSink::restart() {
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
    error_ = last_windows_error("empty", path_);
    return false;
  }
  size_ = 0;
  return true;
}

bool WindowsDownloadSink::finish() {
  if (!file_) return true;
  const bool is_closed = CloseHandle(file_.release()) != 0;
  if (!is_closed) error_ = last_windows_error("close", path_);
  return is_closed;
}

void WindowsDownloadSink::remove() {
  file_.reset();
  if (!name_.empty()) remove_file_itself(name_);
}
