#include "window_process.h"

#include <QProcessEnvironment>

#include <unistd.h>

#include "util/logging.h"

namespace shiye::desktop {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Where the window process finds its end of the link.
constexpr int kChildLinkDescriptor = 3;
// A window process asked to release or quit that has not ended by then is
// killed.
constexpr int kEndWaitMs = 5000;
constexpr int kQuitWaitMs = 1500;
// Window processes that end on their own, one after the other, before the
// next one is no longer started for a show that is still wanted.
constexpr int kMaxUnexpectedExits = 3;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

json optional_number(const auto& value) {
  return value ? json(*value) : json(nullptr);
}

QString text_field(const json& message, const char* key) {
  return QString::fromStdString(link_text(message, key));
}

json reply_message(std::int64_t id, bool ok, std::string reply_json) {
  return json{{"t", "reply"}, {"id", id}, {"ok", ok}, {"json", std::move(reply_json)}};
}

}  // namespace

WindowProcess::WindowProcess(PageBackend* backend, QString program, QObject* parent)
    : QObject(parent), backend_(backend), program_(std::move(program)) {
  release_timer_.setSingleShot(true);
  connect(&release_timer_, &QTimer::timeout, this, &WindowProcess::release);
}

WindowProcess::~WindowProcess() {
  shut_down();
}

void WindowProcess::apply_saved_state(const WindowState& state) {
  saved_geometry_ = state;
  request(json{{"t", "geometry"},
               {"width", optional_number(state.compact_width)},
               {"height", optional_number(state.compact_height)},
               {"x", optional_number(state.x)},
               {"y", optional_number(state.y)}});
}

void WindowProcess::present() {
  want_visible_ = true;
  want_focus_ = true;
  show_asked_ = Clock::now();
  if (state_ == State::stopped) {
    start();
  }
  if (state_ == State::running) {
    request(json{{"t", "present"}, {"at", now_ns()}});
    visible_ = true;
    minimized_ = false;
  }
  update_release_timer();
}

void WindowProcess::show() {
  want_visible_ = true;
  if (state_ == State::stopped) {
    show_asked_ = Clock::now();
    start();
  }
  if (state_ == State::running) {
    request(json{{"t", want_focus_ ? "present" : "show"}, {"at", now_ns()}});
    visible_ = true;
  }
  update_release_timer();
}

void WindowProcess::hide() {
  want_visible_ = false;
  want_focus_ = false;
  if (state_ == State::running) {
    request(json{{"t", "hide"}});
    visible_ = false;
  }
  update_release_timer();
}

void WindowProcess::unminimize() {
  if (state_ == State::running) {
    request(json{{"t", "unminimize"}});
    minimized_ = false;
  }
}

void WindowProcess::set_focus() {
  if (state_ == State::running) {
    request(json{{"t", "focus"}});
  } else {
    want_focus_ = true;
  }
}

bool WindowProcess::is_visible() const {
  if (state_ == State::running) {
    return visible_ && !minimized_;
  }
  return want_visible_;
}

bool WindowProcess::toggle() {
  if (is_visible()) {
    hide();
    return false;
  }
  present();
  return true;
}

void WindowProcess::deliver_event(const std::string& name, const std::string& payload_json) {
  if (state_ == State::running) {
    send(json{{"t", "event"}, {"name", name}, {"payload", payload_json}});
  }
}

Result<json> WindowProcess::shell_op(const std::string& op) {
  if (op == "dataDir") {
    return json(data_dir_);
  }
  if (op == "hotkeyPath") {
    return json(hotkey_path_ ? hotkey_path_() : std::string());
  }
  if (op == "takePageState") {
    // Once: a page loaded later (after a crash, say) starts afresh.
    auto state = std::exchange(page_state_, std::nullopt);
    return state ? json(std::move(*state)) : json(nullptr);
  }
  return fail("不允许的窗口操作: " + op);
}

void WindowProcess::start() {
  auto pair = make_socket_pair();
  if (!pair.ok()) {
    log_lib()->error("{}", pair.error());
    return;
  }
  const auto [mine, theirs] = *pair;
  process_ = std::make_unique<QProcess>();
  process_->setProgram(program_);
  process_->setArguments({QStringLiteral("--link"), QString::number(kChildLinkDescriptor)});
  process_->setProcessChannelMode(QProcess::ForwardedChannels);
  process_->setStandardInputFile(QProcess::nullDevice());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The X11 class of the window stays the app's, whatever the program's name.
  environment.insert(QStringLiteral("RESOURCE_NAME"), QStringLiteral("shiye"));
  process_->setProcessEnvironment(environment);
  process_->setChildProcessModifier(
      [fd = theirs] { inherit_descriptor(fd, kChildLinkDescriptor); });
  connect(process_.get(), &QProcess::finished, this, &WindowProcess::on_finished);
  connect(process_.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) {
      want_visible_ = false;  // not tried again until the next show
      log_lib()->error("无法启动窗口进程 {}: {}", program_.toStdString(),
                       process_->errorString().toStdString());
      on_finished(-1, QProcess::CrashExit);
    }
  });
  state_ = State::running;
  ++generation_;
  sent_ = 0;
  visible_ = false;
  minimized_ = false;
  log_lib()->debug("启动窗口进程");
  process_->start();
  ::close(theirs);
  if (state_ != State::running || !process_) {
    ::close(mine);
    return;
  }
  link_ = std::make_unique<WindowLink>(
      mine, [this](const json& message) { on_message(message); }, [this] { on_link_closed(); },
      max_message_bytes_);
  if (saved_geometry_) {
    apply_saved_state(*saved_geometry_);
  }
}

void WindowProcess::send(const json& message) {
  if (link_) {
    link_->send(message);
  }
}

void WindowProcess::request(const json& message) {
  if (link_ && link_->send(message)) {
    ++sent_;
  }
}

void WindowProcess::answer(std::int64_t id, bool ok, const QString& reply_json) {
  if (!link_) {
    return;
  }
  const Status sent = link_->try_send(reply_message(id, ok, reply_json.toStdString()));
  if (sent.ok() || !link_->is_open()) {
    return;
  }
  // Too long for the link (a long page of large entries, say): without an
  // answer the page's call would wait for ever, so it gets an error that
  // says why.
  const std::string why = "回复太大，无法传给窗口：" + sent.error();
  log_lib()->warn("{}", why);
  link_->send(reply_message(id, false, json(why).dump()));
}

void WindowProcess::on_message(const json& message) {
  const std::string type = link_text(message, "t");
  const std::int64_t id = link_number(message, "id", -1);
  // A reply that comes after this window process is gone has no page to go
  // to; a later process is another generation.
  const std::uint64_t generation = generation_;
  if (type == "invoke") {
    backend_->invoke(text_field(message, "command"), text_field(message, "args"),
                     [this, generation, id](bool ok, const QString& reply_json) {
                       if (generation_ == generation) {
                         answer(id, ok, reply_json);
                       }
                     });
  } else if (type == "op") {
    backend_->window_op(text_field(message, "op"), QStringLiteral("null"),
                        [this, generation, id](bool ok, const QString& reply_json) {
                          if (generation_ == generation) {
                            answer(id, ok, reply_json);
                          }
                        });
  } else if (type == "ready") {
    unexpected_exits_ = 0;
    if (show_asked_ != Clock::time_point{}) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - show_asked_);
      log_lib()->info("窗口进程的页面已就绪（显示请求后 {} ms）", ms.count());
      show_asked_ = {};
    }
    backend_->page_ready();
  } else if (type == "lost") {
    backend_->page_lost(text_field(message, "why"));
  } else if (type == "open") {
    backend_->open_external(text_field(message, "url"));
  } else if (type == "state") {
    // The window may change on its own (closed, minimised by the window
    // manager); a report that predates the latest request is stale.
    if (link_number(message, "seen", 0) >= static_cast<std::int64_t>(sent_)) {
      visible_ = link_flag(message, "visible");
      minimized_ = link_flag(message, "minimized");
      if (!visible_) {
        want_visible_ = false;
        want_focus_ = false;
      }
      update_release_timer();
    }
  } else if (type == "page-state") {
    const auto it = message.find("state");
    if (it != message.end() && it->is_string() &&
        it->get_ref<const std::string&>().size() <= kMaxPageStateBytes) {
      page_state_ = it->get<std::string>();
    }
  }
}

void WindowProcess::update_release_timer() {
  const bool hidden = state_ == State::running && !visible_ && !want_visible_;
  if (!hidden) {
    release_timer_.stop();
  } else if (!release_timer_.isActive()) {
    release_timer_.start(release_delay_);
  }
}

void WindowProcess::release() {
  if (state_ != State::running || visible_ || want_visible_) {
    return;
  }
  log_lib()->info("窗口已隐藏 {} 秒，结束窗口进程以归还内存",
                  std::chrono::duration_cast<std::chrono::seconds>(release_delay_).count());
  state_ = State::releasing;
  // A state kept from an earlier release and never taken is older than what
  // this page shows: only what this page hands over (if anything) is
  // restored next.
  page_state_.reset();
  // Events wait for the next page from now on: this one is going.
  backend_->page_released();
  send(json{{"t", "release"}});
  QTimer::singleShot(kEndWaitMs, process_.get(), [process = process_.get()] { process->kill(); });
}

void WindowProcess::on_link_closed() {
  // The process is ending (or broke the protocol): it gets a moment to go
  // on its own.
  if (process_) {
    QTimer::singleShot(kEndWaitMs, process_.get(), [process = process_.get()] { process->kill(); });
  }
}

void WindowProcess::on_finished(int exit_code, QProcess::ExitStatus status) {
  if (state_ == State::stopped) {
    return;
  }
  // The exit can be seen in the same turn of the loop as the last messages:
  // before them, or after the first part of a long one (a turn reads about
  // a megabyte). The page state a release hands over is among them.
  if (link_) {
    link_->drain();
  }
  const bool released = state_ == State::releasing;
  if (!released) {
    ++unexpected_exits_;
    log_lib()->warn("窗口进程意外结束（{}，退出码 {}）",
                    status == QProcess::CrashExit ? "崩溃" : "正常退出", exit_code);
    backend_->page_released();
  } else {
    log_lib()->info("窗口进程已结束");
  }
  state_ = State::stopped;
  release_timer_.stop();
  link_.reset();
  // The signal came from this object: it goes once the signal is done.
  process_.release()->deleteLater();
  visible_ = false;
  minimized_ = false;
  if (want_visible_ && unexpected_exits_ < kMaxUnexpectedExits) {
    show_asked_ = Clock::now();
    start();
    if (state_ == State::running) {
      request(json{{"t", want_focus_ ? "present" : "show"}, {"at", now_ns()}});
      visible_ = true;
    }
  } else {
    want_visible_ = false;
  }
}

void WindowProcess::shut_down() {
  if (!process_) {
    return;
  }
  state_ = State::stopped;  // an end from here on is expected
  release_timer_.stop();
  if (link_) {
    link_->send(json{{"t", "quit"}});
    link_->flush(kQuitWaitMs);
  }
  if (!process_->waitForFinished(kQuitWaitMs)) {
    process_->kill();
    process_->waitForFinished(kQuitWaitMs);
  }
  link_.reset();
  process_.reset();
}

}  // namespace shiye::desktop
