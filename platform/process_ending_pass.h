#pragma once

#include <chrono>

/// The copies of the program are ended beside the check, which may reach the install before
/// they have all been asked to end. A pass announced before the check starts is waited for by
/// wait_for_ended_processes, so that no copy is asked to end only after the wait is over.
class ProcessEndingPass {
 public:
  ProcessEndingPass();
  ~ProcessEndingPass() { finish(); }
  ProcessEndingPass(const ProcessEndingPass&) = delete;
  ProcessEndingPass& operator=(const ProcessEndingPass&) = delete;
  /// Every process of the pass has been asked to end. Called at most once takes effect.
  void finish();

 private:
  bool is_finished_ = false;
};

/// Waits until no pass is going on, or until deadline; true when none is. Any thread.
bool wait_for_process_ending_passes(std::chrono::steady_clock::time_point deadline);
