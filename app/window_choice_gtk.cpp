#include "window_choice.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtk/gtk.h>

#include "gtk_on_demand.h"
#include "update_form_gtk.h"

namespace {

void run_with_window() {
  // The form installs its status display before FormCreate starts the check.
  TForm1 form([] { gtk_main_quit(); });
  form.Show();
  gtk_main();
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

bool RunInWindowIfPossible() {
  if (!can_open_display()) return false;
  run_with_window();
  return true;
}
