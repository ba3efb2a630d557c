#pragma once

#include <string>
#include <utility>
#include <variant>

/// Which kind of fault a failure is, so that a caller answers every failure of one kind alike
/// (a notice, an exit code) without reading its words.
enum class FailureKind {
  kOther,
  kNetwork,       // the server could not be reached, or the transfer broke off
  kServer,        // the server answered, but not with what was asked for
  kVerification,  // what arrived is not what the signed manifest declares
  kLocalFile,     // a file or folder on this machine could not be read or written
  kCancelled,     // the caller asked to stop
};

/// What went wrong: a code from the layer where it happened (errno, a WinHTTP error, ...), a
/// message that names the operation and the file or URL, and the kind of fault.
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
