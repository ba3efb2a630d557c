#include "information_output.h"

#include <cstdio>
#include <optional>
#include <string>

#include "about_block.h"
#include "exit_code.h"
#include "failure_report.h"
#include "terminal_stream.h"
#include "update_settings.h"

namespace {

// The process ends with _exit, which leaves what the C streams hold unwritten.
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int PrintInformation(InformationRequest request) {
  // A GUI program on Windows: it prints only where its output is redirected (a pipe, a file).
  PrepareTerminalStream(stdout);
  if (request == InformationRequest::kHelp) return print(usage_text());
  const Result<std::optional<UpdaterAbout>> about = FindAboutBlock(BuiltInAboutBlock());
  if (!about || !about.value()) {
    ReportFailureOnStandardError(
        "about", about ? "the executable carries no settings block" : about.error().message);
    return exit_code_of(RunOutcome::kInstallFailed);
  }
  return print(request == InformationRequest::kAbout ? DescribeAbout(*about.value())
                                                     : DescribeVersion(*about.value()) + "\n");
}
