/*
 * Keeps one count of the passes going on, guarded by a mutex: each constructor adds one, the first
 * finish takes it off and wakes the waiters, which recheck for zero.
 */
#include "process_ending_pass.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex passes_mutex;
std::condition_variable pass_finished;
int passes_going_on = 0;

}  // namespace

ProcessEndingPass::ProcessEndingPass() {
  std::lock_guard lock(passes_mutex);
  ++passes_going_on;
}

void ProcessEndingPass::finish() {
  // The destructor calls this again, and a second decrement would hide another pass.
  if (is_finished_) return;
  is_finished_ = true;
  std::lock_guard lock(passes_mutex);
  --passes_going_on;
  pass_finished.notify_all();
}

bool wait_for_process_ending_passes(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(passes_mutex);
  return pass_finished.wait_until(lock, deadline, [] { return passes_going_on == 0; });
}
