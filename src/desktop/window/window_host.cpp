/*
 * Joins three parties: the page, which calls in through the PageHost methods, the controller that
 * owns the window, and the tray process at the other end of the link. Calls the tray must answer
 * go out under an id and wait in a map until the reply with that id comes back; window operations
 * answered here go to the controller. Messages from the tray drive the controller, and each such
 * request ends with a state report. An event filter adds reports when the window changes by
 * itself. A release message hands over the page's state and ends the process.
 */
#include "window/window_host.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "link/window_ops.h"
#include "util/logging.h"
#include "window/beneath_keys.h"
#include "window/main_window.h"

namespace shiye::desktop {
namespace {

using link::Json;

// A page that does not hand over its state by then is released without it.
constexpr int kKeepStateWaitMs = 2000;
// Comes on top of the wait above: a page that never answers can delay the exit by about 2000 +
// 1000 ms.
constexpr int kFlushWaitMs = 1000;

// Subtracted from the time stamp of a show request, so that stamp has to be in nanoseconds of the
// same monotonic clock.
std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

QString text_of(const Json& value) {
  // With `replace`, invalid UTF-8 in a string becomes U+FFFD; the default handler would throw
  // here.
  return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// The page's arguments (JSON text) as a value for the link. Text that is not
// JSON goes as a string, which the tray refuses as it refuses any arguments
// that are not one object.
Json value_of(const QString& json_text) {
  // The `false` turns off exceptions: bad text, the empty text included, gives a discarded value,
  // which is tested next.
  Json value = Json::parse(json_text.toStdString(), nullptr, false);
  return value.is_discarded() ? Json(json_text.toStdString()) : value;
}

}  // namespace

WindowHost::WindowHost(int link_descriptor, QString images_dir, QObject* parent)
    : QObject(parent),
      link_(
          link_descriptor, [this](const Json& message) { on_message(message); },
          [] {
            // The tray process went (or the link broke): nothing is left to
            // serve.
            QCoreApplication::exit(0);
          }),
      controller_([this, images_dir = std::move(images_dir)] {
        // Runs when the controller first needs the window, not during construction. The window
        // keeps this object as its backend.
        return std::make_unique<MainWindow>(this, images_dir);
      }) {}

WindowHost::~WindowHost() {
  if (QWidget* window = controller_.host() ? controller_.host()->widget() : nullptr) {
    window->removeEventFilter(this);
    if (window->windowHandle() != nullptr) {
      window->windowHandle()->removeEventFilter(this);
    }
  }
}

template <typename Call>
void WindowHost::forward(Call call, Done done) {
  // Replaces the 0 the callers put in; on_reply finds `done` again by this number.
  call.id = next_id_++;
  if (const Status sent = link_.try_send(link::write(call)); !sent.ok()) {
    // Still open: the call (its arguments) was too long for the link, and
    // the page hears that rather than that the tray is gone.
    const std::string why =
        link_.is_open() ? "请求太大，无法传给拾页主程序：" + sent.error() : "拾页主程序已退出";
    done(false, text_of(Json(why)));
    return;
  }
  // Only a call that went out is kept. A failed one has had its answer above, so it must not wait
  // for a reply as well.
  waiting_.emplace(call.id, std::move(done));
}

void WindowHost::invoke(const QString& command, const QString& args_json, Done done) {
  forward(link::Invoke{0, command.toStdString(), value_of(args_json)}, std::move(done));
}

void WindowHost::window_op(const QString& op, const QString& args_json, Done done) {
  const std::string name = op.toStdString();
  if (answered_by_tray(name)) {
    // Goes by name alone: the page's arguments are not passed on.
    forward(link::Op{0, name}, std::move(done));
    return;
  }
  nlohmann::json args = nlohmann::json::parse(args_json.toStdString(), nullptr, false);
  // Operations that need arguments answer null with an error, while those without any, such as
  // hide, still work.
  if (args.is_discarded()) {
    args = nullptr;
  }
  // May run much later, once a folder dialog closes. An error travels as JSON too, as a quoted
  // string, so the page can parse both outcomes alike.
  controller_.answer_page_op(name, args, [done = std::move(done)](Result<nlohmann::json> result) {
    const nlohmann::json reply = result.ok() ? *result : nlohmann::json(result.error());
    done(result.ok(), QString::fromStdString(
                          reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  });
}

// This notice and the two below expect no reply, so they carry no id and leave nothing in
// `waiting_`.
void WindowHost::page_ready() {
  link_.send(link::write(link::Ready{}));
}

void WindowHost::page_lost(const QString& why) {
  link_.send(link::write(link::Lost{why.toStdString()}));
}

void WindowHost::open_external(const QString& url) {
  link_.send(link::write(link::Open{url.toStdString()}));
}

void WindowHost::on_message(const Json& message) {
  const auto kind = link::read_kind(message, link::Direction::to_window);
  // Once release has begun, everything is dropped, even a second release or a quit, so nothing
  // disturbs the handover of the page's state.
  if (releasing_ || !kind) {
    return;
  }
  switch (*kind) {
    case link::Kind::reply:
      on_reply(link::read<link::Reply>(message));
      break;
    case link::Kind::event:
      // Without a window there is no page to tell, and the event is dropped rather than kept.
      if (MainWindowHost* host = controller_.host()) {
        const auto event = link::read<link::Event>(message);
        host->deliver_event(QString::fromStdString(event.name), text_of(event.payload));
      }
      break;
    case link::Kind::release:
      release();
      break;
    case link::Kind::quit:
      QCoreApplication::exit(0);
      break;
    default:
      window_request(*kind, message);
      break;
  }
}

void WindowHost::on_reply(const link::Reply& reply) {
  const auto it = waiting_.find(reply.id);
  if (it != waiting_.end()) {
    const Done done = std::move(it->second);
    // Taken out of the map before the call, since `done` may lead to a new call that changes
    // `waiting_`.
    waiting_.erase(it);
    done(reply.ok, text_of(reply.value));
  }
}

void WindowHost::window_request(link::Kind kind, const Json& message) {
  // Sent back in each State, so a report shows how many requests it follows. Counted before the
  // request runs, because showing or hiding can trigger a report from the event filter midway.
  ++seen_;
  if (kind != link::Kind::geometry) {
    // Set before the window is shown, so keys that arrive as it maps are already caught. A show
    // beneath turns it on, a geometry request leaves it on, and a present, hide or focus turns it
    // off.
    beneath_ = kind == link::Kind::show && link::read<link::Show>(message).beneath;
  }
  switch (kind) {
    case link::Kind::geometry: {
      const auto geometry = link::read<link::Geometry>(message);
      WindowState state;
      state.compact_width = geometry.width;
      state.compact_height = geometry.height;
      state.x = geometry.x;
      state.y = geometry.y;
      controller_.apply_saved_state(state);
      break;
    }
    case link::Kind::present:
      // Has to come before present(), after which the window counts as visible and the stamp would
      // be ignored.
      note_show(link::read<link::Present>(message).at_ns);
      controller_.present();
      break;
    case link::Kind::show: {
      const auto show = link::read<link::Show>(message);
      note_show(show.at_ns);
      if (show.beneath) {
        controller_.show_without_focus();
      } else {
        controller_.show();
      }
      break;
    }
    case link::Kind::hide:
      controller_.hide();
      break;
    case link::Kind::unminimize:
      controller_.unminimize();
      break;
    case link::Kind::focus:
      controller_.set_focus();
      break;
    default:
      break;
  }
  watch_window();
  report_state();
}

void WindowHost::note_show(std::int64_t asked_at_ns) {
  if (!controller_.is_visible()) {
    show_asked_ns_ = asked_at_ns;
  }
}

void WindowHost::watch_window() {
  MainWindowHost* host = controller_.host();
  // The native handle does not exist until the widget is first shown, so this is tried after every
  // request until it succeeds once.
  if (watching_ || host == nullptr || host->widget()->windowHandle() == nullptr) {
    return;
  }
  watching_ = true;
  qApp->installEventFilter(this);
  host->widget()->installEventFilter(this);
  host->widget()->windowHandle()->installEventFilter(this);
}

void WindowHost::report_state() {
  MainWindowHost* host = controller_.host();
  const QWidget* window = host != nullptr ? host->widget() : nullptr;
  link_.send(link::write(link::State{window != nullptr && window->isVisible(),
                                     window != nullptr && window->isMinimized(), seen_,
                                     window != nullptr && window->isActiveWindow()}));
}

bool WindowHost::eventFilter(QObject* watched, QEvent* event) {
  if (beneath_) {
    // Some compositors (sway) give a window the keyboard when it maps,
    // whatever it asks: what the person types here belongs to the stand-in
    // until the window is presented, and the page never sees it twice.
    const BeneathInput input = input_beneath(*event, watched->isWindowType());
    if (input.for_stand_in) {
      link_.send(link::write(*input.for_stand_in));
    }
    if (input.swallow) {
      return true;
    }
  }
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::ActivationChange:
      // The filter also sits on the application and on the native window; only events of widgets
      // lead to a report.
      if (watched->isWidgetType()) {
        report_state();
      }
      break;
    case QEvent::Expose:
      // Zero means no show is being timed. A stamp of 5,000,000,000 and a clock at 5,120,000,000
      // log 120 ms, and the reset keeps later exposes from logging again.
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
    link_.send(link::write(link::PageState{std::move(state)}));
    // The exit ends the event loop, so the state has to be written out before it.
    link_.flush(kFlushWaitMs);
    QCoreApplication::exit(0);
  };
  if (host == nullptr) {
    hand_over(std::nullopt);
    return;
  }
  // The page's answer and the timer both call `finish`, each through its own copy; the shared flag
  // lets the first one through and makes the other do nothing.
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
