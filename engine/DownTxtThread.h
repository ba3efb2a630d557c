#pragma once

#include <string>

#include "result.h"

/// The check worker: downloads the manifest, compares its versions with the version record and
/// either reports, finds everything current, or starts the install worker.
class TDownTxt {
 public:
  /// Creates the check worker running. False when its thread could not be started.
  static bool Start();

  /// The thread body; returns once the check has reached its outcome.
  void Execute();

  /// Downloads url into file_name without progress; why not, when it fails.
  Result<void> DownloadFile(const std::string& url, const std::string& file_name);

 private:
  void StartInstall();
};
