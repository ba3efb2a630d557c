#pragma once

#include <cstdint>

/// Listens to one download's progress. Called on the downloading thread, only while the
/// download call runs.
class DownloadProgress {
 public:
  /// bytes of the whole resource are in the file so far; total is its size, 0 while unknown.
  /// Answering false ends the download as a failure.
  virtual bool OnProgress(std::uint64_t bytes, std::uint64_t total) = 0;

 protected:
  ~DownloadProgress() = default;
};
