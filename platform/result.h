#pragma once

#include <string>
#include <utility>
#include <variant>

/// Where a failure lies, so that the run can tell the user whether the server or this
/// computer is at fault.
enum class FailureKind { kOther, kNetwork, kServer, kVerification, kLocalFile, kCancelled };

/// What went wrong: a code from the layer where it happened (errno, CURLcode, ...) and a
/// message that names the operation and the file or URL.
struct Error {
  int code = 0;
  std::string message;
  FailureKind kind = FailureKind::kOther;
};

/// A value or an Error, until we can use std::expected.
template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

/// Result of an operation that gives nothing back on success.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool ok_ = true;
};
