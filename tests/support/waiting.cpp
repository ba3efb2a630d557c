#include <thread>

#include "test_support.h"

// The waits are the same on every system; reading a file that may not be there yet is each
// system's own (test_support.cpp, test_support_win32.cpp).

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Asked once more after the deadline: a test held back past it still sees what happened.
    const bool is_past_deadline = std::chrono::steady_clock::now() >= deadline;
    if (condition()) return true;
    if (is_past_deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::string> wait_for_file(const std::string& path, const std::string& expected,
                                         std::chrono::milliseconds timeout) {
  std::optional<std::string> content;
  wait_until(
      [&] {
        content = try_read_text(path);
        return content == expected;
      },
      timeout);
  return content;
}
