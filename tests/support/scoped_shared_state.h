#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "url_download.h"

class TBindStatusCallback;
class TDownFile;
class TForm1;

/// Keeps one test's changes to the globals that an update run shares from reaching the next
/// test: saves the update state (update_state.h), the settings (update_settings.h), the
/// install's launch delay, the manifest deadline and the download tuning, and puts them all
/// back when it goes, and forgets the run's outcome at both ends. The update state then starts
/// from its starting values, and no status display is installed at either end (nothing can
/// ask which one was). RunningWorkers is left alone: it counts threads, and a test waits for
/// them instead. Make it a fixture's first member, so that it saves before and restores after
/// everything that the globals point at.
class ScopedSharedState {
 public:
  ScopedSharedState();
  ~ScopedSharedState();
  ScopedSharedState(const ScopedSharedState&) = delete;
  ScopedSharedState& operator=(const ScopedSharedState&) = delete;

 private:
  TForm1* form_;
  TBindStatusCallback* status_callback_;
  TDownFile* down_file_;
  std::string new_version_;
  bool is_patch_;
  std::int32_t file_count_;
  std::int32_t file_index_;
  bool update_done_;
  bool may_launch_programs_;
  std::string program_directory_;
  std::string update_base_url_;
  std::string update_public_key_;
  std::string main_program_;
  bool launch_when_current_;
  std::uint64_t download_rate_limit_;
  std::chrono::milliseconds install_launch_delay_;
  std::chrono::milliseconds manifest_deadline_;
  DownloadTuning download_tuning_;
};
