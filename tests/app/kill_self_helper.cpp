// Asks the processes named like this program to end, itself included, and exits 0 exactly
// when its own request reached it.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kill_process_by_name.h"

namespace {
volatile sig_atomic_t asked_to_end = 0;
}

int main() {
  signal(SIGTERM, [](int) { asked_to_end = 1; });
  const auto name = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const bool accepted = KillProcessByName(name);
  for (int i = 0; i < 400 && !asked_to_end; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return accepted && asked_to_end ? 0 : 1;
}
