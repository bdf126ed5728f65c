#include "tray/run.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/startup.h"
#include "platform/apply_hotkey.h"
#include "platform/linux/xdg_autostart.h"
#include "platform/linux/xdg_open.h"
#include "settings/paths.h"
#include "shared/app_identity.h"
#include "shared/log_routing.h"
#include "shared/version.h"
#include "tasks/alerts.h"
#include "tray/desktop_app.h"
#include "tray/platform/linux/clipboard/capture_source.h"
#include "tray/platform/linux/idle/idle_source.h"
#include "tray/platform/linux/session/portal_color_scheme.h"
#include "tray/platform/linux/session/session_kind.h"
#include "tray/platform/linux/shortcut/session_hotkey.h"
#include "tray/qt_services.h"
#include "tray/session_environment.h"
#include "tray/single_instance.h"
#include "tray/tray.h"
#include "util/atomic_file.h"
#include "util/heap.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

using Clock = std::chrono::steady_clock;

// A start-up failure: the message names the cause; the status is non-zero.
// `shiye --toggle`: for a shortcut bound in the desktop's own settings where
// the app cannot grab one. A running instance hides or shows its window; a
// first launch starts and shows it.
LaunchRequest launch_request(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--toggle") {
      return LaunchRequest::toggle;
    }
  }
  return LaunchRequest::show;
}

int fatal(const std::string& prefix, const std::string& error) {
  const std::string message = prefix + error;
  log_lib()->critical("{}", message);
  std::fflush(stderr);
  return 1;
}

// Beside the executable in a build folder; in the private library folder of
// an installed tree, wherever that tree was put.
QString window_program_path() {
  const QDir bin(QCoreApplication::applicationDirPath());
  const QString name = QStringLiteral("shiye-window");
  if (QFileInfo::exists(bin.filePath(name))) {
    return bin.filePath(name);
  }
  return QDir::cleanPath(bin.filePath(QStringLiteral(SHIYE_WINDOW_PROGRAM_RELDIR "/") + name));
}

// Nothing of Qt's runs before this: without a usable display its platform
// plugin would end the process with SIGABRT.
std::optional<std::string> session_problem(const SessionEnvironment& session, bool x11_reachable) {
  if (auto problem = display_problem(session)) {
    return problem;
  }
  const bool x11_only = session.wayland_display.empty() && !session.x11_display.empty() &&
                        (session.qpa_platform.empty() || session.qpa_platform.find("xcb") == 0);
  if (x11_only && !x11_reachable) {
    return "拾页无法启动: 无法连接到图形显示 DISPLAY=" + session.x11_display;
  }
  return std::nullopt;
}

// A Wayland client reads the clipboard only while its own window has the
// focus; without XWayland or the clipboard-manager protocol the app runs as
// one, and copies made elsewhere are not recorded. Said in the log at every
// start, and once ever in the window.
void warn_if_capture_is_limited(const App& app, bool data_control) {
  if (data_control || QGuiApplication::platformName() != QStringLiteral("wayland")) {
    return;
  }
  log_lib()->warn(
      "此 Wayland 会话既没有 XWayland 也没有剪贴板管理协议：只有拾页窗口在前台时才能读取剪贴板");
  const auto marker = app.state->data_dir / "wayland-capture-notice";
  std::error_code error;
  if (std::filesystem::exists(marker, error)) {
    return;
  }
  push_alert(
      app, "剪贴板记录受限", "此 Wayland 会话中，拾页只能在自己的窗口处于前台时读取剪贴板",
      "在其他程序中复制的文本不会被记录（合成器既不提供 XWayland，也不提供剪贴板管理协议）。");
  (void)write_file_atomically(
      marker, "shown\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// SHIYE_WINDOW_RELEASE_SECONDS: how long the window stays hidden before its
// process ends (1 to 86400 seconds), over the setting windowReleaseMinutes;
// the end-to-end tests use a few seconds.
std::optional<std::chrono::seconds> release_delay_from_environment() {
  const QByteArray text = qgetenv("SHIYE_WINDOW_RELEASE_SECONDS");
  bool ok = false;
  const int seconds = text.toInt(&ok);
  if (text.isEmpty()) {
    return std::nullopt;
  }
  if (!ok || seconds < 1 || seconds > 86400) {
    log_lib()->warn("忽略 SHIYE_WINDOW_RELEASE_SECONDS={}（应为 1 到 86400 的秒数）",
                    text.toStdString());
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

// Wires the platform services the core reaches through its interfaces.
void install_services(Services& services, DesktopApp& desktop) {
  services.events =
      std::make_shared<QtEventSink>(&desktop, [&desktop](std::string name, std::string payload) {
        desktop.emit_event(std::move(name), std::move(payload));
      });
  services.window = std::make_shared<QtWindowShell>(
      &desktop, QtWindowShell::Handlers{[&desktop] { desktop.window().unminimize(); },
                                        [&desktop] { desktop.window().show(); },
                                        [&desktop] { desktop.window().set_focus(); }});
}

// Software rendering unless the user chose otherwise through Qt's own
// variables: with GL integration the tray process alone maps ~20 MiB of GL
// drivers it never uses, and the shown window costs ~50 MiB more, for a page
// of text that renders fast enough on the CPU (see docs/benchmarks.md).
void prefer_software_rendering() {
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
  }
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    qputenv("QT_QUICK_BACKEND", "software");
  }
}

}  // namespace

int run(int argc, char** argv) {
  const auto exec_started = Clock::now();
  map_large_blocks_apart();
  install_logging();
  const SessionEnvironment session = SessionEnvironment::from_process();
  const bool x11_reachable =
      !session.x11_display.empty() && x11_display_reachable(session.x11_display);
  if (const auto problem = session_problem(session, x11_reachable)) {
    std::fprintf(stderr, "%s\n", problem->c_str());
    return 1;
  }
  const PlatformChoice platform = choose_platform(session, x11_reachable);
  if (!platform.platform.empty()) {
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(platform.platform));
  }
  log_lib()->info("图形平台: {}", platform.reason);
  route_qt_logs();
  prefer_software_rendering();
  QApplication qapp(argc, argv);
  if (!apply_app_identity()) {
    return fatal("", "缺少默认窗口图标");
  }
  const QIcon icon = QApplication::windowIcon();

  // Before the data directory is touched: a second launch hands over to the
  // running instance and ends here.
  const LaunchRequest request = launch_request(argc, argv);
  SingleInstanceOptions instance_options;
  instance_options.request = request;
  auto instance =
      SingleInstance::claim(QString::fromLatin1(kAppId.data(), kAppId.size()), instance_options);
  if (!instance.ok()) {
    return fatal("构建拾页失败: ", instance.error());
  }
  if (instance->role == SingleInstance::Role::handed_over) {
    return 0;
  }

  auto data_dir = shiye::data_dir();
  if (!data_dir.ok()) {
    return fatal("拾页启动失败: ", data_dir.error());
  }
  auto services = std::make_shared<Services>();
  services->launch_at_login = make_xdg_autostart();
  services->link_opener = std::make_shared<XdgOpen>();
  services->paths = platform_paths();
  services->clipboard_snapshot = std::make_shared<ClipboardSnapshot>();
  const IdleSource idle = choose_idle_source();
  log_lib()->info("空闲时间来源: {}", idle.description);
  services->idle = idle.idle;
  auto started = start_data(*data_dir, services, std::make_shared<SystemClock>());
  if (!started.ok()) {
    return fatal("拾页启动失败: ", started.error());
  }

  DesktopApp desktop(started->app, window_program_path());
  install_services(*services, desktop);
  if (const auto delay = release_delay_from_environment()) {
    desktop.fix_release_delay(*delay);
  }
  const CaptureSource capture = choose_capture_source(services->clipboard_snapshot);
  log_lib()->info("剪贴板来源: {}", capture.description);
  auto clipboard = std::make_shared<ClipboardService>(
      capture.data_control ? nullptr : services->clipboard_snapshot);
  services->clipboard = clipboard;
  const SessionHotkey hotkey = choose_session_hotkey([&desktop] { desktop.toggle_main_window(); });
  services->hotkey = hotkey.service;
  desktop.window().set_hotkey_path(hotkey.describe);
  // "跟随系统" follows the desktop's light or dark preference, live.
  PortalColorScheme color_scheme;
  desktop.set_color_scheme(color_scheme.current().toStdString());
  QObject::connect(
      &color_scheme, &PortalColorScheme::changed, &desktop,
      [&desktop](const QString& scheme) { desktop.set_color_scheme(scheme.toStdString()); });
  QObject::connect(instance->guard.get(), &SingleInstance::secondLaunch, &desktop,
                   [&desktop](LaunchRequest later) {
                     if (later == LaunchRequest::toggle) {
                       desktop.toggle_main_window();
                     } else {
                       desktop.show_main_window("focus-search");
                     }
                   });

  const Settings settings = started->app.state->settings_copy();
  if (settings.autostart) {
    // Re-enabled on every start; the outcome is not reported.
    started->app.ordered_jobs->post([launch = services->launch_at_login] {
      if (launch) {
        (void)launch->enable();
      }
    });
  }
  if (const Status applied = apply_hotkey(*services->hotkey, settings.hotkey); !applied.ok()) {
    log_lib()->warn("全局快捷键注册失败（不影响使用）: {}", applied.error());
  }
  log_lib()->info("全局快捷键方式: {}", hotkey.describe());

  Tray tray(icon, Tray::Actions{
                      [&desktop](const char* event) { desktop.show_main_window(event); },
                      [&desktop] {
                        desktop.shut_down();
                        QApplication::exit(0);
                      },
                      [&desktop](std::optional<int> minutes) { desktop.pause_capture(minutes); },
                      [&desktop] { desktop.resume_capture(); },
                  });
  desktop.set_tray(&tray);
  const auto tray_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - exec_started).count();
  log_lib()->info("托盘已就绪 ({} ms)", tray_ms);

  desktop.set_background(spawn_background(started->app));
  warn_if_capture_is_limited(started->app, capture.data_control != nullptr);
  desktop.window().apply_saved_state(load_window_state(started->app.window_state_path()));
  if (started->first_run || request == LaunchRequest::toggle) {
    desktop.show_main_window("focus-search");
  } else if (!tray.host_available()) {
    // Without a status area the icon cannot be clicked: show the window once
    // so the app is reachable; the icon appears when a tray host comes up.
    log_lib()->warn("没有可用的系统托盘，先显示主窗口");
    desktop.show_main_window("focus-search");
  }

  const int status = QApplication::exec();
  desktop.shut_down();
  return status;
}

}  // namespace shiye::desktop
