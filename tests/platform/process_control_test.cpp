#include "process_control.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A real child process running a shell script that says "ready" once its traps are set;
// killed and reaped when the test ends.
class Child {
 public:
  explicit Child(const std::string& script) {
    int ready[2];
    if (pipe(ready) != 0) return;
    id_ = fork();
    if (id_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      close(ready[0]);
      close(ready[1]);
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    char said[6] = {};
    is_ready_ = id_ > 0 && read(ready[0], said, 5) == 5 && std::string(said) == "ready";
    close(ready[0]);
  }
  ~Child() {
    if (id_ <= 0) return;
    kill(id_, SIGKILL);
    waitpid(id_, nullptr, 0);
  }
  int id() const { return id_; }
  bool is_ready() const { return is_ready_; }
  /// Whether it has exited (it is then a zombie until reaped, which the destructor does).
  bool has_exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(id_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == id_;
  }

 private:
  pid_t id_ = -1;
  bool is_ready_ = false;
};

TEST(ProcessControlTest, WaitsForAnEndedProcessThatTakesItsTimeToGo) {
  // Asked to end, this one saves its work for a moment first.
  Child slow("trap 'sleep 0.5; exit 0' TERM; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(slow.is_ready());
  ASSERT_TRUE(request_process_end(slow.id()));
  EXPECT_TRUE(wait_for_ended_processes(30s));
  EXPECT_TRUE(slow.has_exited()) << "the wait returned before the process had gone";
  EXPECT_TRUE(wait_for_ended_processes(0ms)) << "nothing is left to wait for";
}

TEST(ProcessControlTest, WaitEndsAtItsBoundWhenAProcessStaysAndLaterSeesItGo) {
  Child stubborn("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(stubborn.is_ready());
  ASSERT_TRUE(request_process_end(stubborn.id()));
  EXPECT_FALSE(wait_for_ended_processes(300ms));
  EXPECT_FALSE(stubborn.has_exited());
  kill(stubborn.id(), SIGKILL);
  EXPECT_TRUE(wait_for_ended_processes(30s)) << "a process that went is no longer waited for";
}

}  // namespace
