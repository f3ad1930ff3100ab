// Errors of the AWS client are values: what failed, as the service (or the transport) said it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace aws {

enum class ErrorKind {
  kService,      // the service answered with an error reply (code and message from the reply)
  kTransport,    // no complete reply: refused, reset, time-out, cut short
  kParse,        // a reply that could not be read (malformed XML or JSON)
  kCredentials,  // no usable credentials
  kClient,       // the request could not be built (bad input for the operation)
  kWaiter,       // a waiter met a failure state, or gave up before the wanted state
};

struct AwsError {
  ErrorKind kind = ErrorKind::kService;
  std::string code;     // "InvalidInstanceID.NotFound", "RequestTimeout", ...
  std::string message;  // never holds a secret
  int http_status = 0;  // 0 when no reply arrived
  std::string request_id;
  int attempts = 1;  // how many attempts the retry policy made

  // "code: message" for printing.
  std::string to_string() const { return message.empty() ? code : code + ": " + message; }
};

// The value of a call, or its error.
template <typename T>
class [[nodiscard]] Outcome {
 public:
  Outcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Outcome(AwsError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const AwsError& error() const { return std::get<1>(state_); }
  AwsError& error() { return std::get<1>(state_); }

 private:
  std::variant<T, AwsError> state_;
};

}  // namespace aws
