#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace shiye {

// Typed values read out of parsed JSON, for command arguments and the small
// files alike, with one wording for every fault: "invalid type: string,
// expected a boolean", "invalid value: integer `-1`, expected u8". Numbers and
// booleans are named in a fault, texts never are (one of them may be the API
// key, another a huge note).

// "invalid type: <what the value is>, expected <expected>".
std::string type_mismatch(const nlohmann::json& value, std::string_view expected);

Result<std::string> decode_text(const nlohmann::json& value);
Result<bool> decode_boolean(const nlohmann::json& value);
// An array of texts; a fault in an element is the element's own.
Result<std::vector<std::string>> decode_text_list(const nlohmann::json& value);

namespace detail {
// A whole number within [min, max]; any JSON fraction is refused, even 5.0,
// so that a value is exactly what was written.
Result<std::int64_t> decode_signed(const nlohmann::json& value, std::int64_t min, std::int64_t max,
                                   std::string_view expected);
Result<std::uint64_t> decode_unsigned(const nlohmann::json& value, std::uint64_t max,
                                      std::string_view expected);

template <std::integral T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return "u8";
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return "i32";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "i64";
  } else {
    static_assert(std::is_same_v<T, std::uint64_t>, "no name for this integer type");
    return "u64";
  }
}
}  // namespace detail

// A whole number that fits T.
template <std::integral T>
Result<T> decode_integer(const nlohmann::json& value) {
  constexpr auto name = detail::integer_name<T>();
  if constexpr (std::is_signed_v<T>) {
    SHIYE_ASSIGN(const std::int64_t number,
                 detail::decode_signed(value, std::numeric_limits<T>::min(),
                                       std::numeric_limits<T>::max(), name));
    return static_cast<T>(number);
  } else {
    SHIYE_ASSIGN(const std::uint64_t number,
                 detail::decode_unsigned(value, std::numeric_limits<T>::max(), name));
    return static_cast<T>(number);
  }
}

// A text, a list of texts, a boolean or a whole number, by the type asked for.
template <class T>
Result<T> decode_as(const nlohmann::json& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return decode_text(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return decode_text_list(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    return decode_boolean(value);
  } else {
    return decode_integer<T>(value);
  }
}

// One field of a record read from a JSON object: a key that is absent leaves
// `out` as it is (its default); a fault names the key ("… at key `x`").
template <class T>
Status decode_field(const nlohmann::json& object, const char* key, T& out) {
  const auto it = object.find(key);
  if (it == object.end()) {
    return {};
  }
  auto value = decode_as<T>(*it);
  if (!value.ok()) {
    return fail(value.error() + " at key `" + key + "`");
  }
  out = std::move(value).value();
  return {};
}

// The same for a field that may be missing: null reads as no value.
template <class T>
Status decode_field(const nlohmann::json& object, const char* key, std::optional<T>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return {};
  }
  T value{};
  SHIYE_TRY(decode_field(object, key, value));
  out = std::move(value);
  return {};
}

}  // namespace shiye
