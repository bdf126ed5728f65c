#include "commands/args.h"

#include <limits>

namespace shiye {

std::string type_mismatch(const nlohmann::json& value, std::string_view expected) {
  std::string kind;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      kind = "null";
      break;
    case nlohmann::json::value_t::boolean:
      kind = value.get<bool>() ? "boolean `true`" : "boolean `false`";
      break;
    case nlohmann::json::value_t::number_integer:
      kind = "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
      break;
    case nlohmann::json::value_t::number_unsigned:
      kind = "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
      break;
    case nlohmann::json::value_t::number_float:
      kind = "floating point `" + value.dump() + "`";
      break;
    case nlohmann::json::value_t::string:
      kind = "string";
      break;
    case nlohmann::json::value_t::array:
      kind = "sequence";
      break;
    case nlohmann::json::value_t::object:
      kind = "map";
      break;
    default:
      kind = "value";
      break;
  }
  const bool out_of_range = value.is_number_integer() && !value.is_number_unsigned();
  return std::string(out_of_range && expected == "u64" ? "invalid value: " : "invalid type: ") +
         kind + ", expected " + std::string(expected);
}

Error Args::invalid(std::string_view key, std::string_view explanation) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ +
              "`: " + std::string(explanation));
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!object_.is_object()) {
    return nullptr;
  }
  const auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Result<const nlohmann::json*> Args::value(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr) {
    return invalid(key, "command " + command_ + " missing required key " + std::string(key));
  }
  return v;
}

Result<std::string> Args::text(std::string_view key) const {
  SHIYE_ASSIGN(const nlohmann::json* v, value(key));
  if (!v->is_string()) {
    return invalid(key, type_mismatch(*v, "a string"));
  }
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) {
    return std::optional<std::string>{};
  }
  if (!v->is_string()) {
    return invalid(key, type_mismatch(*v, "a string"));
  }
  return std::optional<std::string>(v->get<std::string>());
}

namespace {

std::optional<std::int64_t> as_i64(const nlohmann::json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  return std::nullopt;
}

}  // namespace

Result<std::int64_t> Args::i64(std::string_view key) const {
  SHIYE_ASSIGN(const nlohmann::json* v, value(key));
  const auto n = as_i64(*v);
  if (!n) {
    return invalid(key, type_mismatch(*v, "i64"));
  }
  return *n;
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) {
    return std::optional<std::int64_t>{};
  }
  const auto n = as_i64(*v);
  if (!n) {
    return invalid(key, type_mismatch(*v, "i64"));
  }
  return std::optional<std::int64_t>(*n);
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) {
    return std::optional<std::uint64_t>{};
  }
  // Parsed text stores non-negative integers as unsigned; values built in
  // code may hold them signed.
  if (v->is_number_integer() && !v->is_number_unsigned() && v->get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(v->get<std::int64_t>()));
  }
  if (!v->is_number_unsigned()) {
    return invalid(key, type_mismatch(*v, "u64"));
  }
  return std::optional<std::uint64_t>(v->get<std::uint64_t>());
}

Result<bool> Args::boolean(std::string_view key) const {
  SHIYE_ASSIGN(const nlohmann::json* v, value(key));
  if (!v->is_boolean()) {
    return invalid(key, type_mismatch(*v, "a boolean"));
  }
  return v->get<bool>();
}

}  // namespace shiye
