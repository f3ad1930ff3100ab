// Result: the (true, value) / (false, message) pair that operations of the core return for expected
// outcomes. Failures are values, never exceptions. Copyable, not thread-safe (plain value type).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kestro {

template <typename T = std::monostate>
class [[nodiscard]] Result {
 public:
  static Result success(T value = T{}) { return Result(std::in_place_index<0>, std::move(value)); }
  static Result failure(std::string message) {
    return Result(std::in_place_index<1>, std::move(message));
  }

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only on success.
  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }

  // Only on failure: the message, ready to print.
  const std::string& message() const { return std::get<1>(state_); }

 private:
  template <std::size_t I, typename V>
  Result(std::in_place_index_t<I> index, V&& v) : state_(index, std::forward<V>(v)) {}

  std::variant<T, std::string> state_;
};

using Status = Result<>;

inline Status ok_status() { return Status::success(); }

}  // namespace kestro
