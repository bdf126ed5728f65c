#include "link/window_ops.h"

namespace shiye::desktop {

std::optional<WindowOpInfo> window_op_named(std::string_view name) {
  for (const WindowOpInfo& info : kWindowOps) {
    if (info.name == name) {
      return info;
    }
  }
  return std::nullopt;
}

bool answered_by_tray(std::string_view name) {
  const auto info = window_op_named(name);
  return info && info->answered_by_tray;
}

std::string refused_op_text(std::string_view name) {
  return "不允许的窗口操作: " + std::string(name);
}

}  // namespace shiye::desktop
