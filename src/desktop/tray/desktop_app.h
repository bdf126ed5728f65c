#pragma once

#include <QObject>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "tasks/background.h"
#include "tray/command_queue.h"
#include "tray/event_queue.h"
#include "tray/window_process.h"

namespace shiye::desktop {

class Tray;
class ClipboardService;

// The running desktop application: the core's App, the page's commands and
// events, the window and the tray. Lives on the GUI thread.
class DesktopApp : public QObject, public TrayPageBackend {
  Q_OBJECT

 public:
  // `window_program` is the window process's program (shiye-window).
  DesktopApp(App app, QString window_program, QObject* parent = nullptr);
  ~DesktopApp() override;

  WindowProcess& window() { return *window_; }

  // Brings the window forward (unminimise, show, focus), then sends `event`.
  void show_main_window(const char* event);
  // The hotkey: hides a visible window, else shows it and sends "focus-search".
  void toggle_main_window();
  // A core event for the page: delivered now, or held until the page listens.
  void emit_event(std::string name, std::string payload_json);
  // The desktop's light or dark preference ("dark" or "light"): sent to the
  // page as "color-scheme" now and each time a page becomes ready.
  void set_color_scheme(std::string scheme);

  // The window's process is let go after the setting windowReleaseMinutes,
  // read at start and after every save, unless this fixes the delay for the
  // whole run (SHIYE_WINDOW_RELEASE_SECONDS: tests need a few seconds).
  void fix_release_delay(std::chrono::milliseconds delay);

  void set_background(std::unique_ptr<BackgroundLoops> loops) { loops_ = std::move(loops); }
  // Also shows the tray the pause as it stands.
  void set_tray(Tray* tray);

  // The tray's pause rows, through the same core functions as the commands.
  // A failure (settings.json not writable) is logged: the tray has no other
  // place to say it.
  void pause_capture(std::optional<int> minutes);
  void resume_capture();

  // Stops everything that runs on its own: the loops, the task runner, the
  // command executor. Prompt even with a request hanging on the network.
  void shut_down();

  // PageBackend
  void invoke(const QString& command, const QString& args_json, Done done) override;
  void page_ready() override;
  void page_lost(const QString& why) override;
  void open_external(const QString& url) override;
  void page_released() override;

 private:
  App app_;
  std::shared_ptr<Dispatcher> dispatcher_;
  CommandQueue* commands_;
  WindowProcess* window_;
  EventQueue events_;
  std::unique_ptr<BackgroundLoops> loops_;
  Tray* tray_ = nullptr;
  std::string color_scheme_;
  // The page's theme now: the stand-in window takes its colours.
  bool dark_theme() const;
  std::string color_scheme_event() const;
  void follow_release_setting();
  // Ends the streamed answers the page that went had asked for.
  void stop_answers_of_gone_page();
  std::optional<std::chrono::milliseconds> fixed_release_delay_;
  bool shut_down_ = false;
  bool page_ready_logged_ = false;
};

}  // namespace shiye::desktop
