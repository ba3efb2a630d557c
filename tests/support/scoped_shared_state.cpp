/*
 * Copies the globals of an update run into members on construction and writes them back on
 * destruction. Between the two, the reset calls give the test a fresh start, and the test may
 * change the globals freely.
 */
#include "scoped_shared_state.h"

#include "DownFileThread.h"
#include "DownTxtThread.h"
#include "run_outcome.h"
#include "status_display.h"
#include "update_settings.h"
#include "update_state.h"

// The initialisers run before the body, so the members hold the values from before the reset.
ScopedSharedState::ScopedSharedState()
    : form_(Form1),
      status_callback_(StatusCallback),
      down_file_(DownFile),
      new_version_(NewVersion),
      is_patch_(IsPatch),
      file_count_(FileCount),
      file_index_(FileIndex),
      update_done_(UpdateDone.load()),
      may_launch_programs_(MayLaunchPrograms),
      program_directory_(ProgramDirectory),
      update_base_url_(UpdateBaseUrl),
      update_public_key_(UpdatePublicKey),
      main_program_(MainProgram),
      launch_when_current_(LaunchWhenCurrent),
      download_rate_limit_(DownloadRateLimit),
      install_launch_delay_(InstallLaunchDelay),
      manifest_deadline_(ManifestDeadline),
      download_tuning_(download_tuning()) {
  UseStatusDisplay(nullptr);
  ResetUpdateStateForTesting();
  forget_run_outcome_for_testing();
}

ScopedSharedState::~ScopedSharedState() {
  // The display first: a request that comes late finds nobody rather than a test's display.
  UseStatusDisplay(nullptr);
  // Only the pointers are put back; whatever a test made them point at is neither owned nor
  // deleted here.
  Form1 = form_;
  StatusCallback = status_callback_;
  DownFile = down_file_;
  NewVersion = new_version_;
  IsPatch = is_patch_;
  FileCount = file_count_;
  FileIndex = file_index_;
  UpdateDone = update_done_;
  MayLaunchPrograms = may_launch_programs_;
  forget_run_outcome_for_testing();
  ProgramDirectory = program_directory_;
  UpdateBaseUrl = update_base_url_;
  UpdatePublicKey = update_public_key_;
  MainProgram = main_program_;
  LaunchWhenCurrent = launch_when_current_;
  DownloadRateLimit = download_rate_limit_;
  InstallLaunchDelay = install_launch_delay_;
  ManifestDeadline = manifest_deadline_;
  // download_tuning() gives access to the shared tuning itself, so assigning to the call's result
  // restores it.
  download_tuning() = download_tuning_;
}
