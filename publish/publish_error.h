#pragma once

#include <stdexcept>
#include <string>

/// Exit codes of freshen-publish, mapped in one place (publish_main.cpp).
enum class ExitCode { kSuccess = 0, kCheckFailed = 1, kBadInput = 2 };

/// Ends a command with one clear line for standard error and its exit code.
class PublishError : public std::runtime_error {
 public:
  PublishError(ExitCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  ExitCode code() const { return code_; }

 private:
  ExitCode code_;
};

/// Bad input or failed I/O (exit code 2).
inline PublishError bad_input(const std::string& message) {
  return PublishError(ExitCode::kBadInput, message);
}

/// A check that found something wrong (exit code 1).
inline PublishError check_failed(const std::string& message) {
  return PublishError(ExitCode::kCheckFailed, message);
}
