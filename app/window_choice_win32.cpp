#include "window_choice.h"

#include <fcntl.h>
#include <io.h>

#include "update_form_win32.h"

// Windows always has a desktop, except under Wine without an X display: there no window can be
// made, nothing has been started, and the run goes on headless as on Linux without a display.
bool RunInWindowIfPossible() {
  std::unique_ptr<TForm1> form = TForm1::Create();
  if (!form) return false;
  form->Show();
  form->RunMessageLoop();
  return true;
}

// In text mode the C runtime would write each "\n" as "\r\n".
void PrepareTerminalStream(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }
