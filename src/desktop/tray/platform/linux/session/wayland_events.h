#pragma once

#include <stop_token>

struct wl_display;

namespace shiye::desktop {

// Reads and dispatches a connection's events as they come, until `stop` is
// requested (true) or the connection breaks (false). For a thread that owns
// the connection; it looks at `stop` several times a second.
bool dispatch_wayland_events(wl_display* display, std::stop_token stop);

}  // namespace shiye::desktop
