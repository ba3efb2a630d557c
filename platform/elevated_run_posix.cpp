#include "elevated_run.h"

// No prompt on these systems: the user is told to run the update as a user who may.

bool can_ask_for_elevation() { return false; }

Result<int> run_this_program_elevated(const std::vector<std::string>&) {
  return Error{0, "this system has no prompt for an administrator's rights"};
}
