/*
 * Holds the replaceable system calls behind elevation and builds the elevated copy's command line,
 * passing a rate limit only when one is set.
 */
#include "elevated_install.h"

#include "elevated_run.h"
#include "file_placement.h"
#include "update_settings.h"

ElevationServices Elevation{can_ask_for_elevation, run_this_program_elevated,
                            check_folder_writable};

std::vector<std::string> elevated_copy_arguments() {
  std::vector<std::string> arguments{kInstallOnlyOption};
  if (DownloadRateLimit != 0) {
    arguments.insert(arguments.end(), {"--rate-limit", std::to_string(DownloadRateLimit)});
  }
  return arguments;
}
