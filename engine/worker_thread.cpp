#include "worker_thread.h"

#include <exception>
#include <system_error>
#include <thread>

#include "failure_report.h"
#include "run_lock.h"
#include "update_state.h"

bool StartWorker(const std::string& name, std::function<void()> body) {
  // Counted before the thread exists, so that a worker starting the next one never lets the
  // count touch zero in between.
  ++RunningWorkers;
  try {
    std::thread([name, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& error) {
        ReportFailure(name, error.what());
        UnlockProgramFolder();
      } catch (...) {
        ReportFailure(name, "ended by an unknown error");
        UnlockProgramFolder();
      }
      --RunningWorkers;
    }).detach();
    return true;
  } catch (const std::system_error&) {
    --RunningWorkers;
    return false;
  }
}
