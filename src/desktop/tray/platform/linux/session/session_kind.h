#pragma once

#include <cstdlib>

namespace shiye::desktop {

// A Wayland session, whether or not this process talks to an X server under
// it: only the compositor then knows all input and may bind keys.
inline bool is_wayland_session() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace shiye::desktop
