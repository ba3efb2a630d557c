#include "update_run.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "DownTxtThread.h"
#include "exit_code.h"
#include "failure_report.h"
#include "information_output.h"
#include "kill_process_by_name.h"
#include "messages.h"
#include "program_directory.h"
#include "run_lock.h"
#include "run_outcome.h"
#include "status_display.h"
#include "terminal_display.h"
#include "terminal_stream.h"
#include "update_settings.h"
#include "update_state.h"
#include "window_choice.h"

namespace {

// Without a display the run goes on alone: it ends at the first tick after the run is done,
// or as soon as no worker is left (a failure has nobody to wait for). A quiet run has no
// display at all: its status and notices go nowhere, its reason lines still to standard error.
void run_in_terminal(std::shared_ptr<StatusDisplay> display) {
  UseStatusDisplay(std::move(display));
  SetStatusText(SConnecting);
  if (!StartCheck()) {
    record_run_outcome(RunOutcome::kInstallFailed);
    ShowNotice(SAppTitle, SStartFailed);
    return;
  }
  using namespace std::chrono_literals;
  constexpr auto kTick = 500ms, kPoll = 20ms;
  auto next_tick = std::chrono::steady_clock::now() + kTick;
  while (RunningWorkers.load() > 0) {
    std::this_thread::sleep_for(kPoll);
    if (std::chrono::steady_clock::now() >= next_tick) {
      if (UpdateDone.load()) return;
      next_tick += kTick;
    }
  }
}

}  // namespace

bool StartCheck() {
  if (TDownTxt::Start()) return true;
  UnlockProgramFolder();
  return false;
}

int run_from_command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    RunUpdater();
    return 0;
  }
  const Result<RunOptions> options = parse_run_options(arguments);
  if (!options) {
    PrepareTerminalStream(stderr);
    ReportFailureOnStandardError("arguments", options.error().message);
    std::fputs(usage_text().c_str(), stderr);
    std::fflush(stderr);
    return exit_code_of(RunOutcome::kBadArgument);
  }
  if (options.value().information != InformationRequest::kNone) {
    return PrintInformation(options.value().information);
  }
  RunUpdater(options.value());
  return exit_code_of(recorded_run_outcome());
}

void RunUpdater(const RunOptions& options) {
  ProgramDirectory = running_executable_folder();
  PrepareTerminalStream(stderr);
  // The elevated copy leaves launching to the run that started it, which has the user's own
  // rights, and never asks again.
  MayLaunchPrograms = !options.is_quiet && !options.is_install_only;
  MayAskForElevation = !options.is_quiet && !options.is_install_only;
  // Only a run that installs ends the program: with nothing new, or no server, a user's
  // program goes on as it was.
  EndRunningProgramCopies = [] { KillProcessByName(MainProgram, ProgramDirectory); };
  if (options.rate_limit) DownloadRateLimit = *options.rate_limit;
  // One run per program folder, before anything is shown, ended or touched: two runs would
  // write the same temporary files and put each other's half-written files in place.
  // A lock refused by this computer (a user who may not write the folder, something planted
  // at the lock's name) is not another run: the check names it where the user sees it, with
  // the failure notice, and changes nothing.
  const Result<void> locked = LockProgramFolder();
  if (!locked && locked.error().kind != FailureKind::kLocalFile) {
    record_run_outcome(RunOutcome::kAnotherRunWorking);
    ReportFailureOnStandardError(ProgramDirectory, locked.error().message);
    return;
  }
  if (locked) RemoveLeftovers();
  if (options.is_quiet) {
    run_in_terminal(nullptr);
  } else if (!RunInWindowIfPossible()) {
    run_in_terminal(std::make_shared<TerminalDisplay>(stderr));
  }
  // Closing never leaves a release half installed: wait while files are being put in place.
  std::lock_guard wait_for_install(FilesBeingPlaced);
  std::fflush(nullptr);
}
