/*
 * Runs libwayland's prepare, flush, poll, read and dispatch cycle with a bounded wait, so that a
 * stop request is noticed even when no event arrives.
 */
#include "tray/platform/linux/session/wayland_events.h"

#include <poll.h>

#include <cerrno>

#include <wayland-client.h>

namespace shiye::desktop {
namespace {

// The longest a quiet connection can delay noticing a stop, in milliseconds.
constexpr int kPollMs = 200;

}  // namespace

bool dispatch_wayland_events(wl_display* display, std::stop_token stop) {
  const int fd = wl_display_get_fd(display);
  while (!stop.stop_requested()) {
    // Preparing fails while undispatched events are queued, so they are drained first. Once it
    // succeeds, each path below must either read or cancel.
    while (wl_display_prepare_read(display) != 0) {
      wl_display_dispatch_pending(display);
    }
    wl_display_flush(display);
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, kPollMs);
    if (ready < 0 && errno == EINTR) {
      wl_display_cancel_read(display);
      continue;
    }
    if (ready > 0 && (watched.revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) {
        return false;
      }
    } else {
      wl_display_cancel_read(display);
      if (ready < 0 || (watched.revents & (POLLERR | POLLHUP)) != 0) {
        return false;
      }
    }
    if (wl_display_dispatch_pending(display) < 0) {
      return false;
    }
  }
  return true;
}

}  // namespace shiye::desktop
