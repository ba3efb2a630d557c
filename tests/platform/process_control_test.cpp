#include "process_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A real child process running a shell script; killed and reaped when the test ends.
class Child {
 public:
  explicit Child(const char* script) {
    id_ = fork();
    if (id_ == 0) {
      execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
      _exit(127);
    }
    // Give the shell time to set its traps before it is signalled.
    std::this_thread::sleep_for(200ms);
  }
  ~Child() {
    kill(id_, SIGKILL);
    waitpid(id_, nullptr, 0);
  }
  int id() const { return id_; }
  /// Whether it has exited (it is then a zombie until reaped, which the destructor does).
  bool has_exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == id_;
  }

 private:
  pid_t id_ = -1;
};

TEST(ProcessControlTest, WaitsForAnEndedProcessThatTakesItsTimeToGo) {
  // Asked to end, this one saves its work for a moment first.
  Child slow("trap 'sleep 0.5; exit 0' TERM; while :; do sleep 0.05; done");
  ASSERT_TRUE(request_process_end(slow.id()));
  EXPECT_TRUE(wait_for_ended_processes(30s));
  EXPECT_TRUE(slow.has_exited()) << "the wait returned before the process had gone";
  EXPECT_TRUE(wait_for_ended_processes(0ms)) << "nothing is left to wait for";
}

TEST(ProcessControlTest, WaitEndsAtItsBoundWhenAProcessStaysAndLaterSeesItGo) {
  Child stubborn("trap '' TERM; while :; do sleep 0.05; done");
  ASSERT_TRUE(request_process_end(stubborn.id()));
  EXPECT_FALSE(wait_for_ended_processes(300ms));
  EXPECT_FALSE(stubborn.has_exited());
  kill(stubborn.id(), SIGKILL);
  EXPECT_TRUE(wait_for_ended_processes(30s)) << "a process that went is no longer waited for";
}

}  // namespace
