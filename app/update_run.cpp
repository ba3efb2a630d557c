#include "update_run.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <gtk/gtk.h>

#include "DownTxtThread.h"
#include "gtk_on_demand.h"
#include "kill_process_by_name.h"
#include "messages.h"
#include "program_directory.h"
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
  KillProcessByName(MainProgram);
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
// the terminal.
bool can_open_display() {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
  if (!LoadWindowToolkit()) return false;
  g_set_prgname("freshen");
  gdk_set_allowed_backends("wayland,x11");
  return gtk_init_check(nullptr, nullptr);
}

}  // namespace

void RunUpdater() {
  ProgramDirectory = running_executable_folder();
  if (can_open_display()) {
    run_with_window();
  } else {
    run_in_terminal();
  }
  // Closing never leaves a release half installed: wait while files are being put in place.
  std::lock_guard wait_for_install(FilesBeingPlaced);
  std::fflush(nullptr);
}
