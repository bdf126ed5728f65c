/*
 * Turns a compositor's "idled" and "resumed" events into a number of seconds. connect() makes sure
 * that an idle protocol and a seat exist, the constructor asks for the notification and then
 * starts the reader thread, and the C callbacks forward each event to the object passed as user
 * data. Events write idle_since_ on the reader thread while the idle loop reads it on its own, so
 * both sides take mutex_.
 */
#include "tray/platform/linux/idle/wayland_idle.h"

#include <wayland-client.h>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

void on_idled(void* data, ext_idle_notification_v1*) {
  static_cast<WaylandIdleTime*>(data)->on_idled();
}

void on_resumed(void* data, ext_idle_notification_v1*) {
  static_cast<WaylandIdleTime*>(data)->on_resumed();
}

const ext_idle_notification_v1_listener kNotificationListener = {on_idled, on_resumed};

void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) {
  static_cast<WaylandIdleTime*>(data)->on_idled();
}

void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) {
  static_cast<WaylandIdleTime*>(data)->on_resumed();
}

const org_kde_kwin_idle_timeout_listener kKdeTimeoutListener = {on_kde_idle, on_kde_resumed};

}  // namespace

Result<std::unique_ptr<WaylandIdleTime>> WaylandIdleTime::connect(const std::string& display_name) {
  SHIYE_ASSIGN(auto client,
               WaylandClient::connect(
                   {&ext_idle_notifier_v1_interface, &org_kde_kwin_idle_interface}, display_name));
  // The constructor falls through to the KDE protocol without a null check of its own; this test
  // is what guarantees that global is there.
  const bool offered =
      client->global<ext_idle_notifier_v1>(ext_idle_notifier_v1_interface) != nullptr ||
      client->global<org_kde_kwin_idle>(org_kde_kwin_idle_interface) != nullptr;
  if (!offered) {
    return fail("Wayland 合成器不提供空闲通知（ext_idle_notifier_v1 或 org_kde_kwin_idle）");
  }
  if (client->seat() == nullptr) {
    return fail("Wayland 合成器没有输入座位（wl_seat）");
  }
  return std::make_unique<WaylandIdleTime>(PrivateTag{}, std::move(client));
}

WaylandIdleTime::WaylandIdleTime(PrivateTag, std::unique_ptr<WaylandClient> client)
    : client_(std::move(client)) {
  const auto after = static_cast<std::uint32_t>(kNotifyAfter.count());
  if (auto* notifier = client_->global<ext_idle_notifier_v1>(ext_idle_notifier_v1_interface)) {
    notification_ = ext_idle_notifier_v1_get_idle_notification(notifier, after, client_->seat());
    ext_idle_notification_v1_add_listener(notification_, &kNotificationListener, this);
  } else {
    kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(
        client_->global<org_kde_kwin_idle>(org_kde_kwin_idle_interface), client_->seat(), after);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeTimeoutListener, this);
  }
  // Started last: events may be dispatched as soon as the thread runs, so the proxy and its
  // listener must already be in place.
  client_->start([this] {
    std::lock_guard lock(mutex_);
    lost_ = true;
    log_lib()->warn("与 Wayland 合成器的连接中断，空闲时间按 0 计（空闲整理不会启动）");
  });
}

WaylandIdleTime::~WaylandIdleTime() {
  // Joins the reader first, so no listener can be running while its proxy is destroyed. client_
  // itself, and with it the display, goes only after this body.
  client_->stop();
  if (notification_ != nullptr) {
    ext_idle_notification_v1_destroy(notification_);
  }
  if (kde_timeout_ != nullptr) {
    org_kde_kwin_idle_timeout_release(kde_timeout_);
  }
}

// An event at 10 s with kNotifyAfter at 1000 ms stores 9 s, so a query at 12 s answers 3.
void WaylandIdleTime::on_idled() {
  std::lock_guard lock(mutex_);
  // The compositor saw no input for the notification's time before saying so.
  idle_since_ = Clock::now() - kNotifyAfter;
}

void WaylandIdleTime::on_resumed() {
  std::lock_guard lock(mutex_);
  idle_since_.reset();
}

double WaylandIdleTime::seconds_since_last_input() {
  std::lock_guard lock(mutex_);
  // lost_ wins over a stored time: if the connection broke while idle, no "resumed" could ever
  // clear idle_since_ and the idle time would grow without end.
  if (lost_ || !idle_since_) {
    return 0;
  }
  return std::chrono::duration<double>(Clock::now() - *idle_since_).count();
}

}  // namespace shiye::desktop
