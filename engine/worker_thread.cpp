#include "worker_thread.h"

#include <system_error>
#include <thread>

#include "update_state.h"

bool StartWorker(std::function<void()> body) {
  // Counted before the thread exists, so that a worker starting the next one never lets the
  // count touch zero in between.
  ++RunningWorkers;
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A worker that fails this way ends without a word; the window stays as it was.
      }
      --RunningWorkers;
    }).detach();
    return true;
  } catch (const std::system_error&) {
    --RunningWorkers;
    return false;
  }
}
