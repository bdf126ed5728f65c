#include "winstate/window_state.h"

#include <limits>
#include <type_traits>

#include "util/atomic_file.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

template <class T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

Error invalid(const char* key, const std::string& problem) {
  return fail(problem + " at key `" + key + "`");
}

// Reads one optional whole number that must fit T. Fractions are refused even
// when they are whole (1.0): the interface always sends integers.
template <class T>
Status decode(const json& object, const char* key, std::optional<T>& out) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return {};
  }
  const char* expected = std::is_signed_v<T> ? "i32" : "u32";
  if (it->is_number_unsigned()) {
    const auto number = it->template get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return invalid(
          key, "invalid value: integer `" + std::to_string(number) + "`, expected " + expected);
    }
    out = static_cast<T>(number);
    return {};
  }
  if (it->is_number_integer()) {
    const auto number = it->template get<std::int64_t>();
    if (number < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        number > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return invalid(
          key, "invalid value: integer `" + std::to_string(number) + "`, expected " + expected);
    }
    out = static_cast<T>(number);
    return {};
  }
  return invalid(key, "invalid type: " + std::string(it->type_name()) + ", expected " + expected);
}

}  // namespace

nlohmann::ordered_json window_state_to_json(const WindowState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["compactWidth"] = optional_value(state.compact_width);
  out["compactHeight"] = optional_value(state.compact_height);
  out["fullWidth"] = optional_value(state.full_width);
  out["fullHeight"] = optional_value(state.full_height);
  out["x"] = optional_value(state.x);
  out["y"] = optional_value(state.y);
  return out;
}

Result<WindowState> window_state_from_json(const json& value) {
  if (!value.is_object()) {
    return fail("invalid type: " + std::string(value.type_name()) +
                ", expected struct WindowState");
  }
  WindowState state;
  SHIYE_TRY(decode(value, "compactWidth", state.compact_width));
  SHIYE_TRY(decode(value, "compactHeight", state.compact_height));
  SHIYE_TRY(decode(value, "fullWidth", state.full_width));
  SHIYE_TRY(decode(value, "fullHeight", state.full_height));
  SHIYE_TRY(decode(value, "x", state.x));
  SHIYE_TRY(decode(value, "y", state.y));
  return state;
}

std::string window_state_file_text(const WindowState& state) {
  return window_state_to_json(state).dump(2);
}

WindowState load_window_state(const std::optional<fs::path>& file) {
  if (!file) {
    return {};
  }
  const auto text = read_file(*file);
  if (!text.ok() || !is_valid_utf8(text.value())) {
    return {};
  }
  const json value = json::parse(text.value(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return {};
  }
  auto state = window_state_from_json(value);
  return state.ok() ? std::move(state).value() : WindowState{};
}

Status save_window_state_file(const std::optional<fs::path>& file, const WindowState& state) {
  if (!file) {
    return fail("无法获取数据目录");
  }
  return write_file_atomically(*file, window_state_file_text(state),
                               fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace shiye
