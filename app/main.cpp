#include <unistd.h>

#include "program_arguments.h"
#include "update_run.h"

int main(int argc, char** argv) {
  const int exit_code = run_from_command_line(read_program_arguments(argc, argv));
  // Workers are never waited for; end without running destructors under their feet.
  _exit(exit_code);
}
