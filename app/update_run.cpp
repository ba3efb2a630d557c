#include "update_run.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "DownTxtThread.h"
#include "failure_report.h"
#include "kill_process_by_name.h"
#include "messages.h"
#include "process_ending_pass.h"
#include "program_directory.h"
#include "run_lock.h"
#include "terminal_display.h"
#include "terminal_stream.h"
#include "update_settings.h"
#include "update_state.h"
#include "window_choice.h"

namespace {

// Without a display the run goes on alone: it ends at the first tick after the run is done,
// or as soon as no worker is left (a failure has nobody to wait for).
void run_in_terminal() {
  UseStatusDisplay(std::make_shared<TerminalDisplay>(stderr));
  SetStatusText(SConnecting);
  if (!StartCheckAndEndRunningPrograms()) {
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

bool StartCheckAndEndRunningPrograms() {
  // Announced before the check starts, which may reach the install first.
  ProcessEndingPass ending;
  if (!TDownTxt::Start()) {
    UnlockProgramFolder();
    return false;
  }
  // A run that could not take the lock only says why: it leaves the program running.
  if (CheckProgramFolderLocked()) KillProcessByName(MainProgram, ProgramDirectory);
  return true;
}

void RunUpdater() {
  ProgramDirectory = running_executable_folder();
  PrepareTerminalStream(stderr);
  // One run per program folder, before anything is shown, ended or touched: two runs would
  // write the same temporary files and put each other's half-written files in place.
  // A lock refused by this computer (a user who may not write the folder, something planted
  // at the lock's name) is not another run: the check names it where the user sees it, with
  // the failure notice, and changes nothing.
  const Result<void> locked = LockProgramFolder();
  if (!locked && locked.error().kind != FailureKind::kLocalFile) {
    ReportFailureOnStandardError(ProgramDirectory, locked.error().message);
    return;
  }
  if (locked) RemoveLeftovers();
  if (!RunInWindowIfPossible()) run_in_terminal();
  // Closing never leaves a release half installed: wait while files are being put in place.
  std::lock_guard wait_for_install(FilesBeingPlaced);
  std::fflush(nullptr);
}
