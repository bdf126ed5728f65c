#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace shiye {

// The remembered geometry of the main window, in physical pixels: inner
// sizes of the compact and the full mode, and the outer top-left corner.
// Every field may be absent; the empty record has none.
struct WindowState {
  std::optional<std::uint32_t> compact_width;
  std::optional<std::uint32_t> compact_height;
  std::optional<std::uint32_t> full_width;
  std::optional<std::uint32_t> full_height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;

  bool operator==(const WindowState&) const = default;
};

// compactWidth, compactHeight, fullWidth, fullHeight, x, y: always all six,
// null for an absent value.
nlohmann::ordered_json window_state_to_json(const WindowState& state);

// Missing keys and nulls are absent values, unknown keys are ignored; a value
// of the wrong type, a fraction, a negative size or a number outside the
// 32-bit range fails, naming the key.
Result<WindowState> window_state_from_json(const nlohmann::json& value);

// The content of window-state.json: two-space indentation, no line break
// after the closing brace.
std::string window_state_file_text(const WindowState& state);

// The record in `file`; the empty record when there is no path or the file is
// missing, unreadable or undecodable. Logs nothing: a lost window position is
// not worth a warning.
WindowState load_window_state(const std::optional<std::filesystem::path>& file);

// Replaces `file` atomically through a temporary next to it (mode 0600).
// Fails with "无法获取数据目录" without a path, otherwise with the system's
// error text. The folder is expected to exist already.
Status save_window_state_file(const std::optional<std::filesystem::path>& file,
                              const WindowState& state);

}  // namespace shiye
