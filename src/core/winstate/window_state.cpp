/*
 * Turns the window geometry into JSON and back, and loads and saves it as a file. Saving passes
 * through window_state_file_text and an atomic write, and reports failure to the caller. Loading
 * answers each failure with the empty record instead, so callers need no error path.
 */
#include "winstate/window_state.h"

#include "util/atomic_file.h"
#include "util/json_decode.h"
#include "util/text.h"

namespace shiye {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

template <class T>
json optional_value(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

nlohmann::ordered_json window_state_to_json(const WindowState& state) {
  // The ordered type keeps the keys in the order they are inserted; plain json would sort them by
  // name.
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
    return fail(type_mismatch(value, "struct WindowState"));
  }
  WindowState state;
  // One bad field fails the whole record, so sizes and position from a damaged file are not used
  // in part.
  SHIYE_TRY(decode_field(value, "compactWidth", state.compact_width));
  SHIYE_TRY(decode_field(value, "compactHeight", state.compact_height));
  SHIYE_TRY(decode_field(value, "fullWidth", state.full_width));
  SHIYE_TRY(decode_field(value, "fullHeight", state.full_height));
  SHIYE_TRY(decode_field(value, "x", state.x));
  SHIYE_TRY(decode_field(value, "y", state.y));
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
  // With exceptions off, a syntax error gives a discarded value, tested next; an empty file ends
  // there too.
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
  // Only the owner may read or write the file.
  return write_file_atomically(*file, window_state_file_text(state),
                               fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace shiye
