#pragma once

#include <stdexcept>
#include <string>
#include <vector>

/// What each line freshen-publish writes on standard error starts with.
inline constexpr const char* kErrorPrefix = "freshen-publish: ";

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

/// Ends a command for every problem at once (bad input), one line each and a count last when
/// there are several, so a publisher fixes them in one go; nothing when there are none.
void refuse_all(const std::vector<std::string>& problems);

/// Tells on standard error something that does not end the command but that the publisher
/// chose against the tool's advice, or must know.
void warn(const std::string& message);
