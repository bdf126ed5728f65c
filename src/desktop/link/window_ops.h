#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The window operations the page may ask for, in one list: the page's
// `api/window.ts` is checked against it by a test. Anything else is refused.

namespace shiye::desktop {

enum class WindowOp : std::uint8_t {
  version,
  is_maximized,
  is_visible,
  scale_factor,
  inner_size,
  outer_position,
  center,
  close,
  hide,
  maximize,
  unmaximize,
  minimize,
  unminimize,
  show,
  set_focus,
  set_size,
  set_position,
  start_dragging,
  // Answered once the person has closed the desktop's folder dialog.
  pick_folder,
  // Facts only the tray process holds; the window process forwards them.
  data_dir,
  hotkey_path,
  take_page_state,
};

struct WindowOpInfo {
  WindowOp op;
  std::string_view name;  // as the page names it
  bool answered_by_tray;
};

inline constexpr std::array<WindowOpInfo, 22> kWindowOps = {{
    {WindowOp::version, "version", false},
    {WindowOp::is_maximized, "isMaximized", false},
    {WindowOp::is_visible, "isVisible", false},
    {WindowOp::scale_factor, "scaleFactor", false},
    {WindowOp::inner_size, "innerSize", false},
    {WindowOp::outer_position, "outerPosition", false},
    {WindowOp::center, "center", false},
    {WindowOp::close, "close", false},
    {WindowOp::hide, "hide", false},
    {WindowOp::maximize, "maximize", false},
    {WindowOp::unmaximize, "unmaximize", false},
    {WindowOp::minimize, "minimize", false},
    {WindowOp::unminimize, "unminimize", false},
    {WindowOp::show, "show", false},
    {WindowOp::set_focus, "setFocus", false},
    {WindowOp::set_size, "setSize", false},
    {WindowOp::set_position, "setPosition", false},
    {WindowOp::start_dragging, "startDragging", false},
    {WindowOp::pick_folder, "pickFolder", false},
    {WindowOp::data_dir, "dataDir", true},
    {WindowOp::hotkey_path, "hotkeyPath", true},
    {WindowOp::take_page_state, "takePageState", true},
}};

// The operation the page calls `name`, or nothing when the page may not ask
// for it.
std::optional<WindowOpInfo> window_op_named(std::string_view name);

// Whether the tray process answers the operation `name` itself (what the
// data folder is, how the shortcut reaches the app, the page state kept from
// the last window process).
bool answered_by_tray(std::string_view name);

// The one refusal of an operation the page may not ask for.
std::string refused_op_text(std::string_view name);

}  // namespace shiye::desktop
