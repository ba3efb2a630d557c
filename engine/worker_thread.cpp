#include "worker_thread.h"

#include <exception>
#include <system_error>
#include <thread>

#include "failure_report.h"
#include "messages.h"
#include "run_lock.h"
#include "status_display.h"
#include "update_state.h"

namespace {

// Nothing may escape from here: the thread would take the whole program down with it.
void end_unexpectedly(const std::string& name, const char* why) noexcept {
  try {
    ReportFailure(name, std::string("stopped by an unexpected error: ") + why);
  } catch (...) {
  }
  try {
    UnlockProgramFolder();
    ShowNotice(SNoticeCaption, SUpdateFailed);
  } catch (...) {
  }
}

}  // namespace

Result<void> StartWorker(const std::string& name, std::function<void()> body) {
  // Counted before the thread exists, so that a worker starting the next one never lets the
  // count touch zero in between.
  ++RunningWorkers;
  try {
    std::thread([name, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& error) {
        end_unexpectedly(name, error.what());
      } catch (...) {
        end_unexpectedly(name, "not a standard exception");
      }
      --RunningWorkers;
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    --RunningWorkers;
    return Error{error.code().value(), "start the " + name + " worker: " + error.what()};
  }
}
