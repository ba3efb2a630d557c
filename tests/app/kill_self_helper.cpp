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
  // Generous, for a loaded machine; the request normally arrives before the call returns.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!asked_to_end && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return accepted && asked_to_end ? 0 : 1;
}
