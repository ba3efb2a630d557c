// The updater as a build with LAUNCH_WHEN_CURRENT=ON makes it, for the tests of that setting.
#include <unistd.h>

#include "program_arguments.h"
#include "update_run.h"
#include "update_settings.h"

int main(int argc, char** argv) {
  LaunchWhenCurrent = true;
  _exit(run_from_command_line(read_program_arguments(argc, argv)));
}
