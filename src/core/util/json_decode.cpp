/*
 * Checks the stored type of a parsed JSON value before reading it, and hands back either the C++
 * value or an error text. A wrong type is reported through type_mismatch. The two integer decoders
 * also report a whole number outside their bounds, through out_of_range. Both messages describe
 * the value with kind_of.
 */
#include "util/json_decode.h"

namespace shiye {
namespace {

using nlohmann::json;

// What a value is, in a fault's words.
std::string kind_of(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      // dump() keeps the number short and recognisable: 2.5 appears as `2.5`, where std::to_string
      // would give `2.500000`.
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string";
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error out_of_range(const json& value, std::string_view expected) {
  return fail("invalid value: " + kind_of(value) + ", expected " + std::string(expected));
}

}  // namespace

std::string type_mismatch(const json& value, std::string_view expected) {
  return "invalid type: " + kind_of(value) + ", expected " + std::string(expected);
}

Result<std::string> decode_text(const json& value) {
  if (!value.is_string()) {
    return fail(type_mismatch(value, "a string"));
  }
  return value.get<std::string>();
}

Result<bool> decode_boolean(const json& value) {
  if (!value.is_boolean()) {
    return fail(type_mismatch(value, "a boolean"));
  }
  return value.get<bool>();
}

Result<std::vector<std::string>> decode_text_list(const json& value) {
  if (!value.is_array()) {
    return fail(type_mismatch(value, "a sequence"));
  }
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    // Returns at the first element that is not a string, so no partial list gets out: ["a", 1]
    // yields "invalid type: integer `1`, expected a string".
    SHIYE_ASSIGN(std::string text, decode_text(item));
    out.push_back(std::move(text));
  }
  return out;
}

namespace detail {

// Parsed text stores non-negative integers unsigned and negative ones signed;
// values built in code may hold a non-negative one signed.
Result<std::int64_t> decode_signed(const json& value, std::int64_t min, std::int64_t max,
                                   std::string_view expected) {
  // is_number_integer() is also true for unsigned values, so this test must come first. Otherwise
  // 18446744073709551615 would be read as the signed value -1 and accepted as an i64.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    // min needs no test here: decode_integer passes the lowest value of a signed type, and this
    // number is at least zero. For i32, 2147483648 exceeds 2147483647 and is refused.
    if (number > static_cast<std::uint64_t>(max)) {
      return out_of_range(value, expected);
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < min || number > max) {
      return out_of_range(value, expected);
    }
    return number;
  }
  // Floats reach this line because neither test above accepts them, so they count as a wrong type,
  // not as out of range.
  return fail(type_mismatch(value, expected));
}

Result<std::uint64_t> decode_unsigned(const json& value, std::uint64_t max,
                                      std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) {
      return out_of_range(value, expected);
    }
    return number;
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    // The sign is tested before the cast, because -1 would become 18446744073709551615 and pass as
    // a u64.
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return out_of_range(value, expected);
    }
    return static_cast<std::uint64_t>(number);
  }
  return fail(type_mismatch(value, expected));
}

}  // namespace detail
}  // namespace shiye
