#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/idle_time.h"
#include "tray/platform/linux/session/wayland_client.h"
#include "util/result.h"

struct ext_idle_notification_v1;
struct org_kde_kwin_idle_timeout;

namespace shiye::desktop {

// Time since the last input as a Wayland compositor reports it through its
// idle protocol: ext_idle_notifier_v1 (KWin 5.27, newer wlroots compositors),
// else KDE's org_kde_kwin_idle (sway 1.7). The compositor counts every input
// of the session, which an X server under it (XWayland) cannot.
//
// The protocol does not answer "how long"; it says when the seat has been
// idle for a set time and when input came back. A notification for one
// second is asked for, and the connection's own thread reads the
// compositor's events as they come, so the time of the last input is known
// to a second. The idle loop only reads that time under a lock and never
// waits for the compositor.
class WaylandIdleTime final : public IdleTime {
  struct PrivateTag {
    explicit PrivateTag() = default;
  };

 public:
  // Connects to the compositor named by WAYLAND_DISPLAY (`display_name`
  // empty) and asks for the notification; an error says what is missing.
  static Result<std::unique_ptr<WaylandIdleTime>> connect(const std::string& display_name = {});

  WaylandIdleTime(PrivateTag, std::unique_ptr<WaylandClient> client);
  ~WaylandIdleTime() override;
  WaylandIdleTime(const WaylandIdleTime&) = delete;
  WaylandIdleTime& operator=(const WaylandIdleTime&) = delete;

  double seconds_since_last_input() override;
  // The protocol in use, for the log.
  const char* protocol() const {
    return notification_ != nullptr ? "ext_idle_notifier_v1" : "org_kde_kwin_idle";
  }

  // Called from the compositor's events, on the reader thread.
  void on_idled();
  void on_resumed();

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kNotifyAfter{1000};

  std::unique_ptr<WaylandClient> client_;
  ext_idle_notification_v1* notification_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;

  std::mutex mutex_;
  // Since when the seat has been idle, while it is.
  std::optional<Clock::time_point> idle_since_;
  bool lost_ = false;  // the connection broke: idle time unknown from then on
};

}  // namespace shiye::desktop
