#include "window_host.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "main_window.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

using nlohmann::json;

// A page that does not hand over its state by then is released without it.
constexpr int kKeepStateWaitMs = 2000;
constexpr int kFlushWaitMs = 1000;

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::optional<std::uint32_t> size_field(const json& message, const char* key) {
  const std::int64_t value = link_number(message, key, -1);
  return value > 0 && value <= 1'000'000 ? std::optional(static_cast<std::uint32_t>(value))
                                         : std::nullopt;
}

std::optional<std::int32_t> position_field(const json& message, const char* key) {
  const auto it = message.find(key);
  if (it == message.end() || !it->is_number_integer()) {
    return std::nullopt;
  }
  const auto value = it->get<std::int64_t>();
  return value >= -1'000'000 && value <= 1'000'000 ? std::optional(static_cast<std::int32_t>(value))
                                                   : std::nullopt;
}

}  // namespace

WindowHost::WindowHost(int link_descriptor, QObject* parent)
    : QObject(parent),
      link_(
          link_descriptor, [this](const json& message) { on_message(message); },
          [] {
            // The tray process went (or the link broke): nothing is left to
            // serve.
            QCoreApplication::exit(0);
          }),
      controller_([this] { return std::make_unique<MainWindow>(this); }) {}

WindowHost::~WindowHost() {
  if (QWidget* window = controller_.host() ? controller_.host()->widget() : nullptr) {
    window->removeEventFilter(this);
    if (window->windowHandle() != nullptr) {
      window->windowHandle()->removeEventFilter(this);
    }
  }
}

std::int64_t WindowHost::forward(json message, Done done) {
  const std::int64_t id = next_id_++;
  message["id"] = id;
  if (const Status sent = link_.try_send(message); !sent.ok()) {
    // Still open: the call (its arguments) was too long for the link, and
    // the page hears that rather than that the tray is gone.
    const std::string why =
        link_.is_open() ? "请求太大，无法传给拾页主程序：" + sent.error() : "拾页主程序已退出";
    done(false, QString::fromStdString(json(why).dump()));
    return id;
  }
  waiting_.emplace(id, std::move(done));
  return id;
}

void WindowHost::invoke(const QString& command, const QString& args_json, Done done) {
  forward(
      json{{"t", "invoke"}, {"command", command.toStdString()}, {"args", args_json.toStdString()}},
      std::move(done));
}

void WindowHost::window_op(const QString& op, const QString& args_json, Done done) {
  const std::string name = op.toStdString();
  if (answered_by_tray(name)) {
    forward(json{{"t", "op"}, {"op", name}}, std::move(done));
    return;
  }
  json args = json::parse(args_json.toStdString(), nullptr, false);
  if (args.is_discarded()) {
    args = nullptr;
  }
  const auto result = controller_.page_op(name, args);
  const json reply = result.ok() ? *result : json(result.error());
  done(result.ok(),
       QString::fromStdString(reply.dump(-1, ' ', false, json::error_handler_t::replace)));
}

void WindowHost::page_ready() {
  link_.send(json{{"t", "ready"}});
}

void WindowHost::page_lost(const QString& why) {
  link_.send(json{{"t", "lost"}, {"why", why.toStdString()}});
}

void WindowHost::open_external(const QString& url) {
  link_.send(json{{"t", "open"}, {"url", url.toStdString()}});
}

void WindowHost::on_message(const json& message) {
  const std::string type = link_text(message, "t");
  if (releasing_) {
    return;
  }
  if (type == "reply") {
    const auto it = waiting_.find(link_number(message, "id", -1));
    if (it != waiting_.end()) {
      const Done done = std::move(it->second);
      waiting_.erase(it);
      done(link_flag(message, "ok"), QString::fromStdString(link_text(message, "json")));
    }
  } else if (type == "event") {
    if (MainWindowHost* host = controller_.host()) {
      host->deliver_event(QString::fromStdString(link_text(message, "name")),
                          QString::fromStdString(link_text(message, "payload")));
    }
  } else if (type == "release") {
    release();
  } else if (type == "quit") {
    QCoreApplication::exit(0);
  } else {
    window_request(type, message);
  }
}

void WindowHost::window_request(const std::string& type, const json& message) {
  ++seen_;
  if (type == "geometry") {
    WindowState state;
    state.compact_width = size_field(message, "width");
    state.compact_height = size_field(message, "height");
    state.x = position_field(message, "x");
    state.y = position_field(message, "y");
    controller_.apply_saved_state(state);
  } else if (type == "present") {
    note_show(message);
    controller_.present();
  } else if (type == "show") {
    note_show(message);
    controller_.show();
  } else if (type == "hide") {
    controller_.hide();
  } else if (type == "unminimize") {
    controller_.unminimize();
  } else if (type == "focus") {
    controller_.set_focus();
  }
  watch_window();
  report_state();
}

void WindowHost::note_show(const json& message) {
  if (!controller_.is_visible()) {
    show_asked_ns_ = link_number(message, "at", 0);
  }
}

void WindowHost::watch_window() {
  MainWindowHost* host = controller_.host();
  if (watching_ || host == nullptr || host->widget()->windowHandle() == nullptr) {
    return;
  }
  watching_ = true;
  host->widget()->installEventFilter(this);
  host->widget()->windowHandle()->installEventFilter(this);
}

void WindowHost::report_state() {
  MainWindowHost* host = controller_.host();
  const QWidget* window = host != nullptr ? host->widget() : nullptr;
  link_.send(json{{"t", "state"},
                  {"visible", window != nullptr && window->isVisible()},
                  {"minimized", window != nullptr && window->isMinimized()},
                  {"seen", seen_}});
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
      if (watched->isWidgetType()) {
        report_state();
      }
      break;
    case QEvent::Expose:
      if (show_asked_ns_ != 0) {
        if (auto* window = qobject_cast<QWindow*>(watched);
            window != nullptr && window->isExposed()) {
          const auto ms = (steady_now_ns() - show_asked_ns_) / 1'000'000;
          show_asked_ns_ = 0;
          log_lib()->info("窗口已显示（显示请求后 {} ms）", ms);
        }
      }
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void WindowHost::release() {
  releasing_ = true;
  MainWindowHost* host = controller_.host();
  auto hand_over = [this](std::optional<std::string> state) {
    link_.send(
        json{{"t", "page-state"}, {"state", state ? json(std::move(*state)) : json(nullptr)}});
    link_.flush(kFlushWaitMs);
    QCoreApplication::exit(0);
  };
  if (host == nullptr) {
    hand_over(std::nullopt);
    return;
  }
  auto once = std::make_shared<bool>(false);
  auto finish = [once, hand_over](std::optional<std::string> state) {
    if (!std::exchange(*once, true)) {
      hand_over(std::move(state));
    }
  };
  host->keep_page_state(finish);
  QTimer::singleShot(kKeepStateWaitMs, this, [finish] { finish(std::nullopt); });
}

}  // namespace shiye::desktop
