// The updater as a build with LAUNCH_WHEN_CURRENT=ON makes it, for the tests of that setting.
#include <unistd.h>

#include "update_run.h"
#include "update_settings.h"

int main() {
  LaunchWhenCurrent = true;
  RunUpdater();
  _exit(0);
}
