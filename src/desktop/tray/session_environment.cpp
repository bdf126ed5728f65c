/*
 * Settles, before Qt starts, whether this session can show a window and which Qt platform to use.
 * The environment is read once into a snapshot, and the later decisions work on that snapshot
 * alone. The X11 probe is the one step that contacts a server, and the caller passes its result
 * into the platform choice. That choice has no way to report failure, so the check for display
 * problems has to come first.
 */
#include "tray/session_environment.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QLibraryInfo>
#include <QString>

#include <filesystem>
#include <string_view>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

std::string env_text(const char* name) {
  // An unset variable and one set to nothing both give an empty string, so later checks treat them
  // alike.
  return qEnvironmentVariable(name).toStdString();
}

bool names_platform(const std::string& platforms, std::string_view name) {
  // A substring match, so a list such as "wayland;xcb" names both platforms and "wayland-egl"
  // counts as wayland.
  return platforms.find(name) != std::string::npos;
}

}  // namespace

SessionEnvironment SessionEnvironment::from_process() {
  SessionEnvironment session;
  session.qpa_platform = env_text("QT_QPA_PLATFORM");
  session.x11_display = env_text("DISPLAY");
  session.wayland_display = env_text("WAYLAND_DISPLAY");
  session.wayland_plugin_installed = has_wayland_plugin(
      (QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")).toStdString());
  return session;
}

// Read by hand: Qt's name filters would compile a regular expression, and map
// its engine into the resident process, for this one look at start-up.
bool has_wayland_plugin(const std::filesystem::path& platforms) {
  std::error_code error;
  // A missing or unreadable folder sets the error code instead of throwing, and the answer is then
  // false.
  for (std::filesystem::directory_iterator it(platforms, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("libqwayland") && name.ends_with(".so") && it->is_regular_file(error)) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> display_problem(const SessionEnvironment& session) {
  const std::string& platform = session.qpa_platform;
  const bool wants_x11 = platform.empty() || names_platform(platform, "xcb");
  const bool wants_wayland = platform.empty() || names_platform(platform, "wayland");
  if (!wants_x11 && !wants_wayland) {
    return std::nullopt;  // offscreen, vnc, …: the user's own choice
  }
  const bool x11 = wants_x11 && !session.x11_display.empty();
  const bool wayland = wants_wayland && !session.wayland_display.empty();
  // With QT_QPA_PLATFORM=xcb, no DISPLAY and WAYLAND_DISPLAY=wayland-0, both flags are false
  // although a display exists, which gives the mismatch message.
  if (!x11 && !wayland) {
    if (session.x11_display.empty() && session.wayland_display.empty()) {
      return "拾页无法启动: 找不到图形显示（DISPLAY 和 WAYLAND_DISPLAY 都未设置）";
    }
    return "拾页无法启动: QT_QPA_PLATFORM=" + platform + " 与当前的图形显示不符";
  }
  if (!x11 && !session.wayland_plugin_installed) {
    return "拾页无法启动: 只有 Wayland 显示（WAYLAND_DISPLAY），但没有 Qt 的 Wayland 平台插件，"
           "也没有 XWayland（DISPLAY）";
  }
  return std::nullopt;
}

bool x11_display_reachable(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  // xcb_connect returns an object even on failure, never null, so the error is asked of it and it
  // is disconnected either way.
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

PlatformChoice choose_platform(const SessionEnvironment& session, bool x11_reachable) {
  if (!session.qpa_platform.empty()) {
    return {"", "QT_QPA_PLATFORM=" + session.qpa_platform + "（由环境指定）"};
  }
  // Reachability is not consulted here: run() has already stopped on an X11-only session whose
  // server does not answer.
  if (session.wayland_display.empty()) {
    return {"xcb", "X11"};
  }
  if (!session.x11_display.empty() && x11_reachable) {
    return {"xcb", "Wayland 会话，经 XWayland 作为 X 客户端运行（窗口隐藏时也能读到剪贴板）"};
  }
  return {"wayland", "Wayland 会话，没有可用的 XWayland，使用 Qt 的 Wayland 插件"};
}

}  // namespace shiye::desktop
