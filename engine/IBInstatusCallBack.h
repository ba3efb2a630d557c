#pragma once

#include <cstdint>
#include <string>

#include "download_progress.h"

/// The listener handed to every file download of the install worker: it moves the progress bar
/// with the file being downloaded and shows the file's percentage, its number and the number
/// of files on the status line; after the last file it announces the copying. It never stops
/// a download. Lives until the program ends.
class TBindStatusCallback final : public DownloadProgress {
 public:
  TBindStatusCallback() = default;

  /// Called on the install worker's thread; reads FileIndex and FileCount. Always true.
  bool OnProgress(std::uint64_t progress, std::uint64_t progress_max) override;
};

/// The status line for progress of progress_max bytes of file file_index of file_count:
/// "更新进度：45% (2/5)". The percentage is computed in extended precision and truncated.
std::string ProgressText(std::uint64_t progress, std::uint64_t progress_max,
                         std::int32_t file_index, std::int32_t file_count);
