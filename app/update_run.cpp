#include "update_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtk/gtk.h>

#include "DownTxtThread.h"
#include "gtk_on_demand.h"
#include "failure_report.h"
#include "kill_process_by_name.h"
#include "messages.h"
#include "program_directory.h"
#include "program_folder.h"
#include "terminal_display.h"
#include "update_form.h"
#include "update_settings.h"
#include "update_state.h"
#include "window_status_display.h"

namespace {

void run_with_window() {
  // The form installs its status display before FormCreate starts the check.
  TForm1 form([] { gtk_main_quit(); });
  form.Show();
  gtk_main();
}

// Without a display the run goes on alone: it ends at the first tick after the run is done,
// or as soon as no worker is left (a failure has nobody to wait for).
void run_in_terminal() {
  UseStatusDisplay(std::make_shared<TerminalDisplay>(stderr));
  SetStatusText(SConnecting);
  if (!TDownTxt::Start()) {
    ShowNotice(SAppTitle, SStartFailed);
    return;
  }
  KillProcessByName(MainProgram, ProgramDirectory);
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

// Without a display to name, GTK is not even loaded: loading it and probing every backend
// would take time that belongs to the update. Without GTK on the machine the run goes on in
// the terminal. A display that is named but turns the connection away is asked again for a
// moment: a busy X server does that, and a user who started us from the desktop wants the
// window, not a run that only speaks to a terminal nobody sees.
bool can_open_display() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
  if (!LoadWindowToolkit()) return false;
  g_set_prgname("freshen");
  gdk_set_allowed_backends("wayland,x11");
  using namespace std::chrono_literals;
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (gtk_init_check(nullptr, nullptr)) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

}  // namespace

void RunUpdater() {
  ProgramDirectory = running_executable_folder();
  // One run per program folder, before anything is shown, ended or touched: two runs would
  // write the same temporary files and put each other's half-written files in place.
  if (Result<void> locked = LockProgramFolder(); !locked) {
    ReportFailureOnStandardError(ProgramDirectory, locked.error().message);
    return;
  }
  RemoveLeftovers();
  if (can_open_display()) {
    run_with_window();
  } else {
    run_in_terminal();
  }
  // Closing never leaves a release half installed: wait while files are being put in place.
  std::lock_guard wait_for_install(FilesBeingPlaced);
  std::fflush(nullptr);
}
