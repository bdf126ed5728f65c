#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shiye::desktop {

// What the process environment says about the graphical session, read before
// Qt is started: Qt ends the process with SIGABRT when its platform plugin
// finds no display, which a person sees as a crash and a core dump.
struct SessionEnvironment {
  std::string qpa_platform;     // QT_QPA_PLATFORM, empty when unset
  std::string x11_display;      // DISPLAY
  std::string wayland_display;  // WAYLAND_DISPLAY
  bool wayland_plugin_installed = false;

  static SessionEnvironment from_process();
};

// Whether Qt's Wayland platform plugin ("libqwayland*.so") is among the
// files of `platforms`, Qt's folder of platform plugins.
bool has_wayland_plugin(const std::filesystem::path& platforms);

// Why the app cannot open a window in this session (one line for the person
// who started it), or nothing when Qt can be started.
std::optional<std::string> display_problem(const SessionEnvironment& session);

// Whether an X server answers at `display` (a connection is made and closed).
bool x11_display_reachable(const std::string& display);

// The Qt platform the app runs on in this session, and why (for the log).
struct PlatformChoice {
  std::string platform;  // to set as QT_QPA_PLATFORM; empty: leave it as it is
  std::string reason;
};

// QT_QPA_PLATFORM set by the person always wins. On a Wayland session with a
// reachable XWayland the app runs as an X client: a Wayland client sees the
// clipboard only while its window has the focus, and this app lives hidden in
// the tray, while the compositors hand the selection to X clients; the window
// can also be put back where it was. Without XWayland, Qt's Wayland plugin.
PlatformChoice choose_platform(const SessionEnvironment& session, bool x11_reachable);

}  // namespace shiye::desktop
