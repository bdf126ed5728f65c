/*
 * Looks up keys in a command's JSON arguments and decodes them to C++ types for the handlers. The
 * public typed getters are thin calls into two templates, required and if_present, which differ in
 * how they treat an absent key. Both start from find and word their decode failures through
 * invalid, so a handler can return the error as it is.
 */
#include "commands/args.h"

#include "util/json_decode.h"

namespace shiye {

Error Args::invalid(std::string_view key, std::string_view explanation) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ +
              "`: " + std::string(explanation));
}

// Anything but a JSON object, such as an array, reads as having no keys. The pointer leads into
// the caller's JSON and is good only while that lives unchanged.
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

// An explicit null counts as present here and goes on to decode_as, unlike in if_present.
template <class T>
Result<T> Args::required(std::string_view key) const {
  SHIYE_ASSIGN(const nlohmann::json* v, value(key));
  auto decoded = decode_as<T>(*v);
  if (!decoded.ok()) {
    return invalid(key, decoded.error());
  }
  return decoded;
}

// Absent and null both give an empty optional, so {"limit": null} gets the handler's default; a
// value that does not decode is still an error.
template <class T>
Result<std::optional<T>> Args::if_present(std::string_view key) const {
  const nlohmann::json* v = find(key);
  if (v == nullptr || v->is_null()) {
    return std::optional<T>{};
  }
  auto decoded = decode_as<T>(*v);
  if (!decoded.ok()) {
    return invalid(key, decoded.error());
  }
  return std::optional<T>(std::move(decoded).value());
}

Result<std::string> Args::text(std::string_view key) const {
  return required<std::string>(key);
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return if_present<std::string>(key);
}

Result<std::int64_t> Args::i64(std::string_view key) const {
  return required<std::int64_t>(key);
}

Result<std::optional<std::int64_t>> Args::optional_i64(std::string_view key) const {
  return if_present<std::int64_t>(key);
}

Result<std::optional<std::uint64_t>> Args::optional_u64(std::string_view key) const {
  return if_present<std::uint64_t>(key);
}

Result<bool> Args::boolean(std::string_view key) const {
  return required<bool>(key);
}

Result<std::optional<bool>> Args::optional_bool(std::string_view key) const {
  return if_present<bool>(key);
}

}  // namespace shiye
