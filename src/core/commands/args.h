#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace shiye {

// Reads the named arguments of one command call. Every failure is the
// bridge's rejection text, naming the key and the command; values are never
// echoed, so a secret or a huge text cannot end up in an error.
class Args {
 public:
  Args(const nlohmann::json& object, std::string_view command)
      : object_(object), command_(command) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::int64_t> i64(std::string_view key) const;
  Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const;
  Result<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  // The raw value of a required key, for record arguments.
  Result<const nlohmann::json*> value(std::string_view key) const;

  // The rejection text for a fault found while decoding a record argument.
  Error invalid(std::string_view key, std::string_view explanation) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  template <class T>
  Result<T> required(std::string_view key) const;
  template <class T>
  Result<std::optional<T>> if_present(std::string_view key) const;

  const nlohmann::json& object_;
  std::string command_;
};

}  // namespace shiye
