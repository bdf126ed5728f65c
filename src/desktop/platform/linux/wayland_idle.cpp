#include "platform/linux/wayland_idle.h"

#include <cerrno>
#include <cstring>

#include <wayland-client.h>

#include "app/logging.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include "platform/linux/wayland_events.h"

namespace shiye::desktop {
namespace {

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t /*version*/) {
  auto* globals = static_cast<WaylandIdleTime::Globals*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0 &&
             globals->notifier == nullptr) {
    globals->notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0 &&
             globals->kde_idle == nullptr) {
    globals->kde_idle = static_cast<org_kde_kwin_idle*>(
        wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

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

void release(wl_display* display, wl_registry* registry, const WaylandIdleTime::Globals& globals) {
  if (globals.notifier != nullptr) {
    ext_idle_notifier_v1_destroy(globals.notifier);
  }
  if (globals.kde_idle != nullptr) {
    org_kde_kwin_idle_destroy(globals.kde_idle);
  }
  if (globals.seat != nullptr) {
    wl_seat_destroy(globals.seat);
  }
  if (registry != nullptr) {
    wl_registry_destroy(registry);
  }
  wl_display_disconnect(display);
}

}  // namespace

Result<std::unique_ptr<WaylandIdleTime>> WaylandIdleTime::connect(const std::string& display_name) {
  wl_display* display = wl_display_connect(display_name.empty() ? nullptr : display_name.c_str());
  if (display == nullptr) {
    return fail("无法连接 Wayland 合成器");
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  if (wl_display_roundtrip(display) < 0) {
    release(display, registry, globals);
    return fail("Wayland 合成器没有回应");
  }
  if ((globals.notifier == nullptr && globals.kde_idle == nullptr) || globals.seat == nullptr) {
    const bool no_seat = globals.notifier != nullptr || globals.kde_idle != nullptr;
    release(display, registry, globals);
    return fail(no_seat
                    ? "Wayland 合成器没有输入座位（wl_seat）"
                    : "Wayland 合成器不提供空闲通知（ext_idle_notifier_v1 或 org_kde_kwin_idle）");
  }
  return std::make_unique<WaylandIdleTime>(PrivateTag{}, display, registry, globals);
}

WaylandIdleTime::WaylandIdleTime(PrivateTag, wl_display* display, wl_registry* registry,
                                 Globals globals)
    : display_(display), registry_(registry), globals_(globals) {
  // Globals announced later reach this object's copy, not connect()'s.
  wl_registry_set_user_data(registry_, &globals_);
  const auto after = static_cast<std::uint32_t>(kNotifyAfter.count());
  if (globals_.notifier != nullptr) {
    notification_ =
        ext_idle_notifier_v1_get_idle_notification(globals_.notifier, after, globals_.seat);
    ext_idle_notification_v1_add_listener(notification_, &kNotificationListener, this);
  } else {
    kde_timeout_ = org_kde_kwin_idle_get_idle_timeout(globals_.kde_idle, globals_.seat, after);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout_, &kKdeTimeoutListener, this);
  }
  wl_display_flush(display_);
  reader_ = std::jthread([this](std::stop_token stop) { read_events(stop); });
}

WaylandIdleTime::~WaylandIdleTime() {
  reader_.request_stop();
  if (reader_.joinable()) {
    reader_.join();
  }
  if (notification_ != nullptr) {
    ext_idle_notification_v1_destroy(notification_);
  }
  if (kde_timeout_ != nullptr) {
    org_kde_kwin_idle_timeout_release(kde_timeout_);
  }
  release(display_, registry_, globals_);
}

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
  if (lost_ || !idle_since_) {
    return 0;
  }
  return std::chrono::duration<double>(Clock::now() - *idle_since_).count();
}

void WaylandIdleTime::read_events(std::stop_token stop) {
  if (!dispatch_wayland_events(display_, stop)) {
    std::lock_guard lock(mutex_);
    lost_ = true;
    log_lib()->warn("与 Wayland 合成器的连接中断，空闲时间按 0 计（空闲整理不会启动）");
  }
}

}  // namespace shiye::desktop
