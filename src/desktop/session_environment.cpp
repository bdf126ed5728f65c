#include "session_environment.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <QByteArray>
#include <QLibraryInfo>
#include <QString>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

std::string env_text(const char* name) {
  return qEnvironmentVariable(name).toStdString();
}

bool names_platform(const std::string& platforms, std::string_view name) {
  return platforms.find(name) != std::string::npos;
}

// Lines every start prints in a software-rendered session, or in a session
// whose user chose them; they say nothing about a fault.
constexpr std::array<std::string_view, 3> kRoutineTexts = {
    "Sandboxing disabled by user",
    "No suitable graphics backend found",
    "Cannot create platform OpenGL context, neither GLX nor EGL are enabled",
};

void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const auto level = qt_message_level(type, context.category, text);
  const std::string category = context.category ? context.category : "";
  const std::string prefix = category.empty() || category == "default" ? "" : category + ": ";
  log_lib()->log(level, "{}{}", prefix, text.trimmed().toStdString());
  if (type == QtFatalMsg) {
    // Qt aborts after a fatal message; a core dump helps nobody who only
    // started the app, and the line above says what went wrong.
    log_lib()->flush();
    std::fflush(stderr);
    std::_Exit(1);
  }
}

// Chromium writes its own lines straight to standard error; its minimum
// level is a switch read when the engine starts.
void quiet_chromium_unless_debugging() {
  if (log_lib()->should_log(spdlog::level::debug)) {
    return;
  }
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.contains("--log-level")) {
    return;
  }
  flags.append(flags.isEmpty() ? "" : " ");
  flags.append("--log-level=3");  // fatal messages only
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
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
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return reachable;
}

PlatformChoice choose_platform(const SessionEnvironment& session, bool x11_reachable) {
  if (!session.qpa_platform.empty()) {
    return {"", "QT_QPA_PLATFORM=" + session.qpa_platform + "（由环境指定）"};
  }
  if (session.wayland_display.empty()) {
    return {"xcb", "X11"};
  }
  if (!session.x11_display.empty() && x11_reachable) {
    return {"xcb", "Wayland 会话，经 XWayland 作为 X 客户端运行（窗口隐藏时也能读到剪贴板）"};
  }
  return {"wayland", "Wayland 会话，没有可用的 XWayland，使用 Qt 的 Wayland 插件"};
}

bool disable_engine_sandbox_for_root() {
  if (::geteuid() != 0 || qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    return false;
  }
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  log_lib()->warn("以 root 身份运行: 网页引擎的沙盒已关闭（它拒绝以 root 身份启动）");
  return true;
}

std::string without_debugging_switches(const std::string& flags) {
  std::istringstream words(flags);
  std::string word;
  std::string kept;
  while (words >> word) {
    if (word.starts_with("--remote-debugging-") || word.starts_with("-remote-debugging-")) {
      continue;
    }
    kept += (kept.empty() ? "" : " ") + word;
  }
  return kept;
}

bool refuse_page_debugging_unless_allowed() {
  if (qEnvironmentVariable("SHIYE_ALLOW_PAGE_DEBUGGING") == QStringLiteral("1")) {
    return false;
  }
  bool refused = false;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_REMOTE_DEBUGGING")) {
    qunsetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    refused = true;
  }
  const std::string flags = env_text("QTWEBENGINE_CHROMIUM_FLAGS");
  if (flags.find("remote-debugging-") != std::string::npos) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            QByteArray::fromStdString(without_debugging_switches(flags)));
    refused = true;
  }
  if (refused) {
    log_lib()->warn(
        "已忽略网页调试端口的设置（任何本机用户都能通过它读取日志与设置）；"
        "确需调试时另设 SHIYE_ALLOW_PAGE_DEBUGGING=1");
  }
  return refused;
}

spdlog::level::level_enum qt_message_level(QtMsgType type, const char* category,
                                           const QString& text) {
  if (type == QtFatalMsg) {
    return spdlog::level::critical;
  }
  if (category != nullptr && std::string_view(category) == "qt.webenginecontext") {
    return spdlog::level::debug;
  }
  for (const std::string_view routine : kRoutineTexts) {
    if (text.contains(QLatin1String(routine.data(), static_cast<qsizetype>(routine.size())))) {
      return spdlog::level::debug;
    }
  }
  switch (type) {
    case QtDebugMsg:
      return spdlog::level::debug;
    case QtInfoMsg:
      return spdlog::level::info;
    case QtWarningMsg:
      return spdlog::level::warn;
    case QtCriticalMsg:
      return spdlog::level::err;
    case QtFatalMsg:
      break;
  }
  return spdlog::level::critical;
}

void route_engine_and_qt_logs() {
  qInstallMessageHandler(log_qt_message);
  quiet_chromium_unless_debugging();
}

}  // namespace shiye::desktop
