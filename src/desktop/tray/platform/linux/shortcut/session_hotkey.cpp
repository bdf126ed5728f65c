/*
 * Tests for Wayland first and then for a portal, and pairs the chosen HotkeyService with a
 * function that describes it. Only the portal branch fills in the portal pointer, and there the
 * service, the result and the description share one PortalShortcut.
 */
#include "tray/platform/linux/shortcut/session_hotkey.h"

#include <QDBusConnection>

#include "tray/platform/linux/session/session_kind.h"
#include "tray/platform/linux/shortcut/portal_shortcut.h"
#include "tray/platform/linux/shortcut/x11_hotkey.h"

namespace shiye::desktop {
namespace {

constexpr const char* kDesktopSettingsText =
    "此桌面不允许程序自行注册全局快捷键：请在系统设置的键盘快捷键中添加自定义快捷键，命令为 "
    "shiye --toggle";

// Takes the shortcut text (already checked by the caller) and grabs nothing.
class DesktopSettingsHotkey final : public HotkeyService {
 public:
  Status unregister_all() override { return {}; }
  // Reports success, so the caller sees no error for a shortcut the person has to add by hand.
  Status register_shortcut(const Shortcut&) override { return {}; }
};

}  // namespace

SessionHotkey choose_session_hotkey(std::function<void()> on_press) {
  if (!is_wayland_session()) {
    return {std::make_shared<X11HotkeyService>(std::move(on_press)), nullptr,
            [] { return std::string("X11 全局快捷键"); }};
  }
  auto portal = std::make_shared<PortalShortcut>(QDBusConnection::sessionBus());
  if (portal->offered()) {
    // Connected before anything can call bind, so the first press already has a receiver.
    QObject::connect(portal.get(), &PortalShortcut::activated, portal.get(),
                     [press = std::move(on_press)] { press(); });
    return {std::make_shared<PortalHotkeyService>(portal), portal,
            [portal] { return "桌面门户（GlobalShortcuts）：" + portal->state().toStdString(); }};
  }
  return {std::make_shared<DesktopSettingsHotkey>(), nullptr,
          [] { return std::string(kDesktopSettingsText); }};
}

}  // namespace shiye::desktop
