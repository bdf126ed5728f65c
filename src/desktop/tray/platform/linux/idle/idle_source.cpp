#include "tray/platform/linux/idle/idle_source.h"

#include "tray/platform/linux/idle/mutter_idle.h"
#include "tray/platform/linux/idle/wayland_idle.h"
#include "tray/platform/linux/idle/xss_idle.h"
#include "tray/platform/linux/session/session_kind.h"

namespace shiye::desktop {
namespace {

// No source: never idle.
class UnknownIdleTime final : public IdleTime {
 public:
  double seconds_since_last_input() override { return 0; }
};

}  // namespace

IdleSource choose_idle_source() {
  if (!is_wayland_session()) {
    return {std::make_shared<XssIdleTime>(), "X11 MIT-SCREEN-SAVER"};
  }
  auto notified = WaylandIdleTime::connect();
  if (notified.ok()) {
    std::string description = std::string("Wayland 空闲通知（") + (*notified)->protocol() + "）";
    return {std::move(notified).value(), std::move(description)};
  }
  auto mutter = MutterIdleTime::connect();
  if (mutter.ok()) {
    return {std::move(mutter).value(), "GNOME 空闲监视器（org.gnome.Mutter.IdleMonitor）"};
  }
  return {std::make_shared<UnknownIdleTime>(), "无（" + notified.error() + "；" + mutter.error() +
                                                   "），空闲时间按 0 计，空闲整理不会自动开始"};
}

}  // namespace shiye::desktop
