#include "tray/desktop_app.h"

#include "capture/capture_control.h"
#include "commands/answer_events.h"
#include "tray/tray.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

// The failure a "sync-status" event carries, "" when sync works or is off.
QString sync_problem_of(const std::string& payload_json) {
  const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_object() || !payload.contains("lastError") || !payload["lastError"].is_string()) {
    return {};
  }
  return QString::fromStdString(payload["lastError"].get<std::string>());
}

}  // namespace

DesktopApp::DesktopApp(App app, QString window_program, QObject* parent)
    : QObject(parent),
      app_(std::move(app)),
      dispatcher_(std::make_shared<Dispatcher>(app_)),
      commands_(new CommandQueue(dispatcher_, this)),
      window_(new WindowProcess(this, std::move(window_program), this)) {
  window_->set_data_dir(app_.state->data_dir.string());
  window_->use_stand_in({[this] { return dark_theme(); },
                         [this](const TypedAhead& typed) {
                           emit_event("typed-ahead", to_wire(ordered_json{{"text", typed.text},
                                                                          {"caret", typed.caret},
                                                                          {"enter", typed.enter}}));
                         }});
  follow_release_setting();
}

bool DesktopApp::dark_theme() const {
  // As the page resolves it: "light", "system" (the desktop's scheme), or
  // dark for anything else.
  const std::string theme = app_.state->settings_copy().theme;
  if (theme == "light") {
    return false;
  }
  return theme != "system" || color_scheme_ != "light";
}

DesktopApp::~DesktopApp() {
  shut_down();
}

void DesktopApp::show_main_window(const char* event) {
  window_->present();
  emit_event(event, "null");
}

void DesktopApp::toggle_main_window() {
  if (window_->toggle()) {
    emit_event("focus-search", "null");
  }
}

void DesktopApp::emit_event(std::string name, std::string payload_json) {
  // Every change of the pause, whoever made it (tray, page, a timed pause
  // ending in the capture loop), comes by this event: the tray follows it
  // as the page does.
  if (name == "capture-status" && tray_ != nullptr) {
    tray_->set_capture_paused(capture_status(app_).paused);
  }
  if (name == "settings-saved") {
    follow_release_setting();
  }
  if (name == "sync-status" && tray_ != nullptr) {
    tray_->set_sync_problem(sync_problem_of(payload_json));
  }
  if (is_answer_stream_event(name)) {
    events_.push_if_listening(name, payload_json);
    return;
  }
  events_.push(std::move(name), std::move(payload_json));
}

void DesktopApp::stop_answers_of_gone_page() {
  // The page that asked would have shown the answer; a page loaded later
  // knows nothing of it. Left running, a slow local model would go on
  // writing for nobody.
  if (const std::size_t stopped = app_.state->answer_stops.stop_all(); stopped > 0) {
    log_lib()->info("页面已不在，停止 {} 个进行中的 AI 回答", stopped);
  }
}

void DesktopApp::fix_release_delay(std::chrono::milliseconds delay) {
  fixed_release_delay_ = delay;
  follow_release_setting();
}

void DesktopApp::follow_release_setting() {
  if (fixed_release_delay_) {
    window_->set_release_delay(*fixed_release_delay_);
    return;
  }
  const std::uint64_t minutes = app_.state->settings_copy().window_release_minutes;
  // 0: the person keeps the engine's memory for a window that shows at once.
  window_->set_release_delay(
      minutes == 0 ? std::nullopt
                   : std::optional(std::chrono::milliseconds(std::chrono::minutes(minutes))));
}

void DesktopApp::set_tray(Tray* tray) {
  tray_ = tray;
  if (tray_ != nullptr) {
    tray_->set_capture_paused(capture_status(app_).paused);
  }
}

void DesktopApp::pause_capture(std::optional<int> minutes) {
  const auto paused = shiye::pause_capture(
      app_, minutes ? std::optional(std::chrono::minutes(*minutes)) : std::nullopt);
  if (!paused.ok()) {
    log_lib()->warn("暂停记录剪贴板失败: {}", paused.error());
  }
}

void DesktopApp::resume_capture() {
  const auto resumed = shiye::resume_capture(app_);
  if (!resumed.ok()) {
    log_lib()->warn("恢复记录剪贴板失败: {}", resumed.error());
  }
}

void DesktopApp::set_color_scheme(std::string scheme) {
  // The first value waits for the page's ready(); later ones are news.
  const bool changed = !color_scheme_.empty() && scheme != color_scheme_;
  color_scheme_ = std::move(scheme);
  if (changed) {
    emit_event("color-scheme", color_scheme_event());
  }
}

std::string DesktopApp::color_scheme_event() const {
  return to_wire(ordered_json{{"scheme", color_scheme_}});
}

void DesktopApp::shut_down() {
  if (shut_down_) {
    return;
  }
  shut_down_ = true;
  // The window first (a prompt end, whatever it is doing), then the loops
  // (they may start new work), then whatever is running.
  window_->shut_down();
  loops_.reset();
  app_.tasks->shutdown();
  app_.ordered_jobs->shutdown();
  if (app_.purge) {
    app_.purge->stop();
  }
  commands_->shutdown();
}

void DesktopApp::invoke(const QString& command, const QString& args_json, Done done) {
  commands_->submit(command, args_json, [done = std::move(done)](const WireReply& reply) {
    done(reply.ok, reply.json);
  });
}

void DesktopApp::page_ready() {
  if (!page_ready_logged_) {
    page_ready_logged_ = true;
    log_lib()->info("页面已就绪");
  }
  events_.set_listener([this](const std::string& name, const std::string& payload) {
    window_->deliver_event(name, payload);
  });
  // A page that loads (again) learns the desktop's scheme as it stands.
  if (!color_scheme_.empty()) {
    emit_event("color-scheme", color_scheme_event());
  }
}

void DesktopApp::page_lost(const QString& why) {
  log_lib()->warn("页面进程已退出（{}），正在重新载入页面", why.toStdString());
  // Held from now on, for the page that is loading again.
  events_.set_listener({});
  page_ready_logged_ = false;
  stop_answers_of_gone_page();
}

void DesktopApp::page_released() {
  events_.set_listener({});
  page_ready_logged_ = false;
  stop_answers_of_gone_page();
}

void DesktopApp::open_external(const QString& url) {
  // Links the page opens in a new window follow the rule of `open_url`.
  const auto result = dispatcher_->run("open_url", {{"url", url.toStdString()}});
  if (!result.ok()) {
    log_lib()->warn("未打开链接: {}", result.error());
  }
}

}  // namespace shiye::desktop
