#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "result.h"

/// The file that one WinHTTP download streams into: always a new file of its own, never one
/// that stood at its name (a planted link, junction or second name is removed first), and
/// removed again when the download fails. Windows only; the downloading thread's.
class DownloadOutput {
 public:
  DownloadOutput() = default;
  DownloadOutput(const DownloadOutput&) = delete;
  DownloadOutput& operator=(const DownloadOutput&) = delete;

  Result<void> create(const std::string& path);
  /// Opens what an earlier download left at path, to append to it, when it is a plain file
  /// with no other name, smaller than below_bytes; its size then counts as written. Fails,
  /// touching nothing, otherwise.
  Result<void> open_to_continue(const std::string& path, std::uint64_t below_bytes);
  /// False once a write failed; error() says why.
  bool append(const char* data, std::size_t size);
  /// Empties the file, for a download that starts over.
  bool restart();
  /// Closes the file and keeps it (complete, or a part to continue later); false when
  /// closing failed.
  bool close();
  /// Closes and deletes the file.
  void remove();

  std::uint64_t size() const { return size_; }
  const Error& error() const { return error_; }

 private:
  std::string path_;
  std::wstring name_;
  struct HandleCloser {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, HandleCloser> file_;  // the open HANDLE; empty once closed
  std::uint64_t size_ = 0;
  Error error_;
};
