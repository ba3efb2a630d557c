/*
 * Runs bodies that throw on a worker thread and checks how the run is closed. The fixture points
 * the process-wide ProgramDirectory at a temporary folder and installs a recording display. The
 * test then takes the folder lock, starts the worker, waits for the running count to reach zero,
 * and inspects the log, the recorded events and the lock.
 */
#include "worker_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "folder_lock.h"
#include "messages.h"
#include "recording_display.h"
#include "run_lock.h"
#include "test_support.h"
#include "text_lines.h"
#include "update_state.h"

namespace {

using namespace std::chrono_literals;

class WorkerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetUpdateStateForTesting();
    UseStatusDisplay(display);
    saved_directory_ = ProgramDirectory;
    ProgramDirectory = program.directory();
  }
  void TearDown() override {
    UseStatusDisplay(nullptr);
    // A failed ASSERT leaves the test body early, possibly with the folder still locked.
    UnlockProgramFolder();
    ProgramDirectory = saved_directory_;
    ResetUpdateStateForTesting();
  }

  TempFolder program;
  std::shared_ptr<RecordingDisplay> display = std::make_shared<RecordingDisplay>();

 private:
  std::string saved_directory_;
};

// Whatever a worker's body throws, the run ends as any failure does: one reason line, the
// folder unlocked for the next run, and the notice; never a window left on its last text.
TEST_F(WorkerThreadTest, AnythingThrownEndsTheRunWithItsReasonAndTheNotice) {
  const struct {
    const char* name;
    // A plain function pointer, so the lambdas below must capture nothing.
    void (*body)();
    const char* why;
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
      {"a file system error",
       [] { (void)std::filesystem::file_size("/nonexistent/freshen-worker-test"); },
       "filesystem error: cannot get file size: No such file or directory "
       "[/nonexistent/freshen-worker-test]"},
      {"a number that is none", [] { (void)std::stoi("version"); }, "stoi"},
      {"not a standard exception", [] { throw 42; }, "not a standard exception"},
  };
  for (const auto& c : cases) {
    display->clear();
    // The whole log is compared below, so it must hold this case's lines alone.
    std::filesystem::remove(program / "freshen.log");
    ASSERT_TRUE(LockProgramFolder()) << c.name;
    ASSERT_TRUE(StartWorker("check", c.body)) << c.name;
    // Polls at most 500 times 10 ms, about 5 seconds, so a stuck worker fails the next assertion
    // instead of hanging the test.
    for (int i = 0; i < 500 && RunningWorkers.load() > 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(RunningWorkers.load(), 0) << c.name;

    EXPECT_EQ(without_log_times(read_text(program / "freshen.log")),
              std::string("freshen: check: stopped by an unexpected error: ") + c.why + "\n")
        << c.name;
    EXPECT_EQ(display->events(), std::vector<std::string>{std::string("notice ") + SNoticeCaption +
                                                          ": " + SUpdateFailed})
        << c.name;
    EXPECT_FALSE(UpdateDone.load()) << c.name;
    // Scoped to one iteration, so it is destroyed before the next case locks the folder.
    FolderLock next_run;
    EXPECT_TRUE(next_run.try_acquire(program.directory())) << c.name << ": the folder stays locked";
  }
}

}  // namespace
