/*
 * Ties an Xlib connection's lifetime to a unique_ptr through its deleter.
 */
#include "tray/platform/linux/session/xlib_display.h"

#include <X11/Xlib.h>

namespace shiye::desktop {

void DisplayCloser::operator()(Display* display) const noexcept {
  if (display != nullptr) {
    XCloseDisplay(display);
  }
}

UniqueDisplay open_display(const std::string& name) {
  return UniqueDisplay(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

std::uint32_t default_root_window(Display* display) {
  // Window is an unsigned long, but X resource ids fit in 32 bits.
  return static_cast<std::uint32_t>(XDefaultRootWindow(display));
}

}  // namespace shiye::desktop
