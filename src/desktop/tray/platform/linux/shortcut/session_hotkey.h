#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/hotkey_service.h"

namespace shiye::desktop {

class PortalShortcut;

// The session's way to a system-wide shortcut, chosen once at start-up:
// - an X11 session: a key grab on the X server;
// - a Wayland session with a GlobalShortcuts portal: the portal binds it;
// - a Wayland session without one: no program may grab keys there (an X11
//   grab under XWayland fires only while an X window has the focus), so the
//   person binds `shiye --toggle` in the desktop's own keyboard settings.
struct SessionHotkey {
  std::shared_ptr<HotkeyService> service;
  std::shared_ptr<PortalShortcut> portal;  // on the portal path only
  // The path in the person's words, for the log and the settings view; on
  // the portal path it includes what the portal last said.
  std::function<std::string()> describe;
};

// `on_press` runs on the GUI thread at each press of the shortcut.
SessionHotkey choose_session_hotkey(std::function<void()> on_press);

}  // namespace shiye::desktop
