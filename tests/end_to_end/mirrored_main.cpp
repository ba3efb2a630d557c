// The updater as a build with several URLs in UPDATE_BASE_URL makes it, for the tests of
// mirrors, which need servers on ports chosen at run time: FRESHEN_TEST_BASE_URLS holds the
// list (the built-in one when it is unset), and FRESHEN_TEST_IDLE_STALL_SECONDS shortens how long
// a mirror may send nothing before the next one is asked.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "program_arguments.h"
#include "update_run.h"
#include "update_settings.h"
#include "url_download.h"

int main(int argc, char** argv) {
  if (const char* urls = std::getenv("FRESHEN_TEST_BASE_URLS")) UpdateBaseUrl = urls;
  if (const char* seconds = std::getenv("FRESHEN_TEST_IDLE_STALL_SECONDS")) {
    download_tuning().idle_stall_seconds = std::atol(seconds);
  }
  _exit(run_from_command_line(read_program_arguments(argc, argv)));
}
