#include "window_choice.h"

#include <windows.h>

#include "update_form_win32.h"

namespace {

// A service, or a task scheduled to run whether or not anyone is logged on, gets a window
// station that nobody sees: a notice there could never be dismissed, and the run would wait
// for good. Such a run goes on headless.
bool desktop_is_visible() {
  USEROBJECTFLAGS flags{};
  if (!GetUserObjectInformationW(GetProcessWindowStation(), UOI_FLAGS, &flags, sizeof flags,
                                 nullptr)) {
    return true;  // the question is not answered: assume the usual interactive session
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

// Where no window can be made (Wine without an X display) nothing has been started yet, and
// the run goes on headless, as on Linux without a display.
bool RunInWindowIfPossible() {
  if (!desktop_is_visible()) return false;
  std::unique_ptr<TForm1> form = TForm1::Create();
  if (!form) return false;
  form->Show();
  form->RunMessageLoop();
  return true;
}
