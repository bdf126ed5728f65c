#pragma once

#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <string>

#include <spdlog/common.h>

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

// The web engine refuses to start its sandbox as root and ends the whole
// process on the first show. As root the sandbox is turned off (once, with a
// warning); returns true when it did so.
bool disable_engine_sandbox_for_root();

// The web engine's remote debugging opens a port without a password that
// any local user can reach, and through it the whole bridge (the journal, the
// API key, the settings). Honoured only with SHIYE_ALLOW_PAGE_DEBUGGING=1;
// otherwise the variable and the Chromium switches are removed before the
// engine starts, with one warning. Returns true when something was removed.
bool refuse_page_debugging_unless_allowed();

// `flags` (Chromium switches, blank-separated) without the remote debugging
// ones.
std::string without_debugging_switches(const std::string& flags);

// The level at which a Qt message goes to the log: the web engine's start-up
// dump and the routine lines of a software-rendered session are debug
// detail, everything else keeps Qt's own weight.
spdlog::level::level_enum qt_message_level(QtMsgType type, const char* category,
                                           const QString& text);

// Sends Qt's messages (the web engine's included) to the app's log, at the
// levels above, and keeps Chromium's own routine output off standard error
// unless the log level is debug. Before the engine starts.
void route_engine_and_qt_logs();

}  // namespace shiye::desktop
