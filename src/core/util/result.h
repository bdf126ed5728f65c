#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace shiye {

// An error is a display text: a sentence for the user or the message of the
// failing lower layer, passed upward unchanged.
struct Error {
  std::string text;
};

inline Error fail(std::string text) {
  return Error{std::move(text)};
}

// A value or an error text. Nothing in the core throws across a component
// boundary; operations hand back one of these instead.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

// Success without a value, or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return *error_; }
  Error take_error() && { return Error{std::move(*error_)}; }

 private:
  std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace shiye

// Early return of the error of a Result-valued expression.
#define SHIYE_TRY(expr)                                 \
  do {                                                  \
    auto&& shiye_try_result_ = (expr);                  \
    if (!shiye_try_result_.ok()) {                      \
      return std::move(shiye_try_result_).take_error(); \
    }                                                   \
  } while (false)

#define SHIYE_CONCAT_INNER_(a, b) a##b
#define SHIYE_CONCAT_(a, b) SHIYE_CONCAT_INNER_(a, b)
// Binds the value of a Result-valued expression, or returns its error.
#define SHIYE_ASSIGN(decl, expr) SHIYE_ASSIGN_IMPL_(SHIYE_CONCAT_(shiye_res_, __LINE__), decl, expr)
#define SHIYE_ASSIGN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                        \
  if (!tmp.ok()) {                          \
    return std::move(tmp).take_error();     \
  }                                         \
  decl = std::move(tmp).value()
