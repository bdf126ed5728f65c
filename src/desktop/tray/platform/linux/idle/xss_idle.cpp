#include "tray/platform/linux/idle/xss_idle.h"

#include <utility>

#include "util/logging.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace shiye::desktop {

XssIdleTime::XssIdleTime(std::string display_name) : display_name_(std::move(display_name)) {}

XssIdleTime::~XssIdleTime() = default;

void XssIdleTime::warn_once(const std::string& text) {
  if (!warned_) {
    warned_ = true;
    log_lib()->warn("{}", text);
  }
}

double XssIdleTime::seconds_since_last_input() {
  if (unavailable_) {
    return 0;
  }
  if (!opened_) {
    // One attempt only: the session's display does not appear later, and a
    // failing connect on every pass would only repeat the same answer.
    opened_ = true;
    display_ = open_display(display_name_);
    if (!display_) {
      unavailable_ = true;
      warn_once("无法连接 X 显示，空闲时间按 0 计（空闲整理不会启动）");
      return 0;
    }
    int event_base = 0;
    int error_base = 0;
    if (!XScreenSaverQueryExtension(display_.get(), &event_base, &error_base)) {
      display_.reset();
      unavailable_ = true;
      warn_once("X 服务器没有 MIT-SCREEN-SAVER 扩展，空闲时间按 0 计（空闲整理不会启动）");
      return 0;
    }
  }
  XScreenSaverInfo info{};
  if (!XScreenSaverQueryInfo(display_.get(), XDefaultRootWindow(display_.get()), &info)) {
    warn_once("查询空闲时间失败，按 0 计");
    return 0;
  }
  return static_cast<double>(info.idle) / 1000.0;
}

}  // namespace shiye::desktop
