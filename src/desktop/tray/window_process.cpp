#include "tray/window_process.h"

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QScreen>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "images/image_files.h"
#include "link/window_ops.h"
#include "shared/window_size.h"
#include "tray/kept_page.h"
#include "util/logging.h"
#include "util/text.h"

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
// How long the stand-in stays above the window once that reports itself
// shown: the web view's first frame after a show takes a moment.
constexpr int kStandInOverlapMs = 150;
// Window processes that end on their own, one after the other, before the
// next one is no longer started for a show that is still wanted.
constexpr int kMaxUnexpectedExits = 3;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A reply or event as the core wrote it (JSON text), as a value for the link.
link::Json value_of(const QString& json_text) {
  link::Json value = link::Json::parse(utf8_lossy(json_text.toStdString()), nullptr, false);
  return value.is_discarded() ? link::Json(json_text.toStdString()) : value;
}

}  // namespace

WindowProcess::WindowProcess(TrayPageBackend* backend, QString program, QObject* parent)
    : QObject(parent), backend_(backend), program_(std::move(program)) {
  release_timer_.setSingleShot(true);
  connect(&release_timer_, &QTimer::timeout, this, &WindowProcess::release);
  stand_in_retire_.setSingleShot(true);
  connect(&stand_in_retire_, &QTimer::timeout, this, &WindowProcess::hand_over_to_page);
  stand_in_fallback_.setSingleShot(true);
  connect(&stand_in_fallback_, &QTimer::timeout, this, [this] {
    log_lib()->info("窗口未报告取得键盘，替身窗口在 {} ms 后交出输入", hand_over_patience_.count());
    finish_hand_over();
  });
}

void WindowProcess::use_stand_in(StandInHooks hooks) {
  stand_in_hooks_ = std::move(hooks);
}

const StandInWindow* WindowProcess::stand_in() const {
  return stand_in_ && stand_in_->isVisible() ? stand_in_.get() : nullptr;
}

WindowProcess::~WindowProcess() {
  shut_down();
}

void WindowProcess::apply_saved_state(const WindowState& state) {
  saved_geometry_ = state;
  request(link::write(link::Geometry{state.compact_width, state.compact_height, state.x, state.y}));
}

void WindowProcess::present() {
  want_ = Want::presented;
  show_asked_ = Clock::now();
  if (stand_in_hooks_ && (phase_ == Phase::stopped || awaiting_page_)) {
    start_behind_stand_in();
    return;
  }
  start_and_show();
}

void WindowProcess::make_stand_in() {
  if (stand_in_ || !stand_in_hooks_) {
    return;
  }
  stand_in_ = std::make_unique<StandInWindow>();
  connect(stand_in_.get(), &StandInWindow::escape_pressed, this, &WindowProcess::hide);
  connect(stand_in_.get(), &StandInWindow::shown_on_screen, this, [this] {
    if (show_asked_ != Clock::time_point{}) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - show_asked_);
      log_lib()->info("替身窗口已显示（显示请求后 {} ms）", ms.count());
    }
  });
  connect(stand_in_.get(), &StandInWindow::filled_in_on_screen, this, [this] {
    if (show_asked_ != Clock::time_point{}) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - show_asked_);
      log_lib()->info("替身窗口已画出标题与搜索框（显示请求后 {} ms）", ms.count());
    }
  });
}

void WindowProcess::start_behind_stand_in() {
  make_stand_in();
  if (!stand_in_->isVisible()) {
    const std::string kept = page_state_ ? kept_search_query(*page_state_) : std::string();
    stand_in_->show_at(stand_in_geometry(), stand_in_hooks_->dark(), QString::fromStdString(kept));
  }
  if (phase_ == Phase::stopped) {
    start();
    if (phase_ != Phase::running) {
      stand_in_->dismiss();
      return;
    }
    // Shown beneath the stand-in, without the keyboard: the page loads in
    // a window on screen, as on any show, and the stand-in hides it.
    awaiting_page_ = true;
    beneath_stand_in_ = true;
    request(link::write(link::Show{now_ns(), /*beneath=*/true}));
  }
  update_release_timer();
}

QRect WindowProcess::stand_in_geometry() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double scale = screen != nullptr ? screen->devicePixelRatio() : 1.0;
  const auto logical = [scale](auto physical) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
  };
  QSize size(kWindowWidth, kWindowHeight);
  if (saved_geometry_ && saved_geometry_->compact_width && saved_geometry_->compact_height) {
    size = QSize(std::max(logical(*saved_geometry_->compact_width), kMinWidth),
                 std::max(logical(*saved_geometry_->compact_height), kMinHeight));
  }
  if (saved_geometry_ && saved_geometry_->x && saved_geometry_->y &&
      QGuiApplication::platformName() != QStringLiteral("wayland")) {
    return QRect(QPoint(logical(*saved_geometry_->x), logical(*saved_geometry_->y)), size);
  }
  const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
  return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

void WindowProcess::show_beneath_stand_in() {
  awaiting_page_ = false;
  if (want_ == Want::hidden || !stand_in_) {
    return;
  }
  // Shown without the keyboard: the stand-in keeps taking what is typed
  // while the page paints its first frame beneath it.
  beneath_stand_in_ = true;
  request(link::write(link::Show{now_ns(), /*beneath=*/true}));
  seen_.visible = true;
}

void WindowProcess::hand_over_to_page() {
  if (!stand_in_ || !stand_in_->isVisible()) {
    beneath_stand_in_ = false;
    return;
  }
  stand_in_->fill_in();
  // Half a word in an input method would be lost with the stand-in: the
  // hand-over waits while the person composes, and commits what stands once
  // the input method has been still for a moment (some keep the last letter
  // composed until the next key).
  if (stand_in_->composing()) {
    if (Clock::now() - stand_in_->composed_at() < composition_patience_) {
      stand_in_retire_.start(kStandInOverlapMs);
      return;
    }
    stand_in_->commit_composition();
  }
  // The window is presented while the stand-in stays mapped with the
  // keyboard: keys typed until the window really has it (some compositors
  // take a while, or move the keyboard only once the stand-in goes) still
  // land in the stand-in, and are handed over with the rest.
  if (!handing_over_) {
    handing_over_ = true;
    want_ = Want::presented;
    request(link::write(link::Present{now_ns()}));
    stand_in_fallback_.start(hand_over_patience_);
  }
}

void WindowProcess::finish_hand_over() {
  stand_in_fallback_.stop();
  if (!handing_over_) {
    return;
  }
  handing_over_ = false;
  beneath_stand_in_ = false;
  if (!stand_in_ || !stand_in_->isVisible()) {
    return;
  }
  stand_in_->commit_composition();
  // Nothing typed: the page stays as it restored itself (view, query).
  if (stand_in_->typed_into()) {
    const TypedAhead typed = stand_in_->typed();
    log_lib()->info("替身窗口把输入交给页面（{} 个字符{}）",
                    QString::fromStdString(typed.text).size(), typed.enter ? "，含回车" : "");
    stand_in_hooks_->typed_ahead(typed);
  }
  stand_in_->dismiss();
  // A compositor that moves the keyboard only once the stand-in is gone
  // gives it to the window now: asked again so that the window takes it.
  if (phase_ == Phase::running) {
    request(link::write(link::Focus{}));
  }
}

void WindowProcess::show() {
  if (want_ == Want::hidden) {
    want_ = Want::shown;
  }
  if (phase_ == Phase::stopped) {
    show_asked_ = Clock::now();
  }
  start_and_show();
}

void WindowProcess::start_and_show() {
  if (phase_ == Phase::stopped) {
    start();
  }
  if (phase_ == Phase::running) {
    ask_to_show();
  }
  update_release_timer();
}

void WindowProcess::ask_to_show() {
  if (want_ == Want::presented) {
    request(link::write(link::Present{now_ns()}));
    seen_.minimized = false;
  } else {
    request(link::write(link::Show{now_ns()}));
  }
  seen_.visible = true;
}

void WindowProcess::hide() {
  want_ = Want::hidden;
  if (phase_ == Phase::running) {
    request(link::write(link::Hide{}));
    seen_.visible = false;
  }
  // After the window's hide is on its way: what was beneath the stand-in
  // goes with it.
  if (stand_in_) {
    stand_in_retire_.stop();
    stand_in_fallback_.stop();
    handing_over_ = false;
    beneath_stand_in_ = false;
    stand_in_->dismiss();
  }
  update_release_timer();
}

void WindowProcess::unminimize() {
  if (phase_ == Phase::running) {
    request(link::write(link::Unminimize{}));
    seen_.minimized = false;
  }
}

void WindowProcess::set_focus() {
  if (phase_ == Phase::running) {
    request(link::write(link::Focus{}));
  } else if (want_ == Want::shown) {
    want_ = Want::presented;
  }
}

bool WindowProcess::is_visible() const {
  if (stand_in() != nullptr) {
    return true;
  }
  if (phase_ == Phase::running && !awaiting_page_) {
    return seen_.visible && !seen_.minimized;
  }
  return want_ != Want::hidden;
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
  if (phase_ == Phase::running) {
    send(link::write(link::Event{name, value_of(QString::fromStdString(payload_json))}));
  }
}

Result<json> WindowProcess::shell_op(const std::string& op) {
  const auto known = window_op_named(op);
  if (!known || !known->answered_by_tray) {
    return fail(refused_op_text(op));
  }
  switch (known->op) {
    case WindowOp::data_dir:
      return json(data_dir_);
    case WindowOp::hotkey_path:
      return json(hotkey_path_ ? hotkey_path_() : std::string());
    case WindowOp::take_page_state: {
      // Once: a page loaded later (after a crash, say) starts afresh.
      auto state = std::exchange(page_state_, std::nullopt);
      return state ? json(std::move(*state)) : json(nullptr);
    }
    default:
      return fail(refused_op_text(op));
  }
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
  QStringList arguments{QStringLiteral("--link"), QString::number(kChildLinkDescriptor)};
  if (!data_dir_.empty()) {
    // The page shows the journal's images through the window's own scheme,
    // from this folder only.
    arguments << QStringLiteral("--images")
              << QString::fromStdString(
                     (std::filesystem::path(data_dir_) / kImagesFolderName).string());
  }
  process_->setArguments(arguments);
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
      want_ = Want::hidden;  // not tried again until the next show
      log_lib()->error("无法启动窗口进程 {}: {}", program_.toStdString(),
                       process_->errorString().toStdString());
      on_finished(-1, QProcess::CrashExit);
    }
  });
  phase_ = Phase::running;
  ++generation_;
  requests_sent_ = 0;
  seen_ = {};
  log_lib()->debug("启动窗口进程");
  process_->start();
  ::close(theirs);
  if (phase_ != Phase::running || !process_) {
    ::close(mine);
    return;
  }
  link_ = std::make_unique<WindowLink>(
      mine, [this](const link::Json& message) { on_message(message); },
      [this] { kill_unless_ended(); }, max_message_bytes_);
  if (saved_geometry_) {
    apply_saved_state(*saved_geometry_);
  }
}

void WindowProcess::send(const link::Json& message) {
  if (link_) {
    link_->send(message);
  }
}

void WindowProcess::request(const link::Json& message) {
  if (link_ && link_->send(message)) {
    ++requests_sent_;
  }
}

PageBackend::Done WindowProcess::reply_to(std::int64_t id) {
  return [this, generation = generation_, id](bool ok, const QString& reply_json) {
    if (generation_ == generation) {
      answer(id, ok, value_of(reply_json));
    }
  };
}

void WindowProcess::answer(std::int64_t id, bool ok, const link::Json& value) {
  if (!link_) {
    return;
  }
  const Status sent = link_->try_send(link::write(link::Reply{id, ok, value}));
  if (sent.ok() || !link_->is_open()) {
    return;
  }
  // Too long for the link (a long page of large entries, say): without an
  // answer the page's call would wait for ever, so it gets an error that
  // says why.
  const std::string why = "回复太大，无法传给窗口：" + sent.error();
  log_lib()->warn("{}", why);
  link_->send(link::write(link::Reply{id, false, link::Json(why)}));
}

void WindowProcess::on_message(const link::Json& message) {
  const auto kind = link::read_kind(message, link::Direction::to_tray);
  if (!kind) {
    return;
  }
  switch (*kind) {
    case link::Kind::invoke: {
      const auto call = link::read<link::Invoke>(message);
      backend_->invoke(QString::fromStdString(call.command),
                       QString::fromStdString(
                           call.args.dump(-1, ' ', false, link::Json::error_handler_t::replace)),
                       reply_to(call.id));
      break;
    }
    case link::Kind::op: {
      const auto call = link::read<link::Op>(message);
      const auto result = shell_op(call.op);
      answer(call.id, result.ok(), result.ok() ? link::Json(*result) : link::Json(result.error()));
      break;
    }
    case link::Kind::ready:
      on_ready();
      break;
    case link::Kind::lost:
      backend_->page_lost(QString::fromStdString(link::read<link::Lost>(message).why));
      break;
    case link::Kind::open:
      backend_->open_external(QString::fromStdString(link::read<link::Open>(message).url));
      break;
    case link::Kind::state:
      on_state(link::read<link::State>(message));
      break;
    case link::Kind::key:
      if (const auto key = link::read<link::Key>(message); stand_in() != nullptr) {
        stand_in_->take_key(key.key, Qt::KeyboardModifiers::fromInt(key.modifiers),
                            QString::fromStdString(key.text));
      }
      break;
    case link::Kind::page_state:
      if (auto handed = link::read<link::PageState>(message).state;
          handed && handed->size() <= kMaxPageStateBytes) {
        page_state_ = std::move(handed);
      }
      break;
    default:
      break;  // the tray's own kinds never arrive here (read_kind)
  }
}

void WindowProcess::on_ready() {
  unexpected_exits_ = 0;
  if (show_asked_ != Clock::time_point{}) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - show_asked_);
    log_lib()->info("窗口进程的页面已就绪（显示请求后 {} ms）", ms.count());
    show_asked_ = {};
  }
  backend_->page_ready();
  if (awaiting_page_) {
    show_beneath_stand_in();
  }
}

void WindowProcess::on_state(const link::State& state) {
  // The window may change on its own (closed, minimised by the window
  // manager); a report that predates the latest request is stale.
  if (state.seen < static_cast<std::int64_t>(requests_sent_)) {
    return;
  }
  seen_ = {state.visible, state.minimized};
  if (awaiting_page_) {
    return;  // beneath the stand-in until the page is ready
  }
  if (handing_over_ && state.visible && state.active) {
    log_lib()->debug("窗口已取得键盘，替身窗口交出输入");
    finish_hand_over();
  }
  if (!seen_.visible) {
    want_ = Want::hidden;
  } else if (beneath_stand_in_ && !stand_in_retire_.isActive()) {
    stand_in_retire_.start(kStandInOverlapMs);
  }
  update_release_timer();
}

void WindowProcess::set_release_delay(std::optional<std::chrono::milliseconds> delay) {
  release_delay_ = delay;
  release_timer_.stop();
  update_release_timer();
}

void WindowProcess::update_release_timer() {
  const bool hidden = phase_ == Phase::running && !seen_.visible && want_ == Want::hidden;
  if (!hidden || !release_delay_) {
    release_timer_.stop();
  } else if (!release_timer_.isActive()) {
    release_timer_.start(*release_delay_);
  }
}

void WindowProcess::release() {
  if (phase_ != Phase::running || seen_.visible || want_ != Want::hidden || !release_delay_) {
    return;
  }
  log_lib()->info("窗口已隐藏 {} 秒，结束窗口进程以归还内存",
                  std::chrono::duration_cast<std::chrono::seconds>(*release_delay_).count());
  phase_ = Phase::releasing;
  // A state kept from an earlier release and never taken is older than what
  // this page shows: only what this page hands over (if anything) is
  // restored next.
  page_state_.reset();
  // Events wait for the next page from now on: this one is going.
  backend_->page_released();
  send(link::write(link::Release{}));
  kill_unless_ended();
}

void WindowProcess::kill_unless_ended() {
  if (process_) {
    QTimer::singleShot(kEndWaitMs, process_.get(), [process = process_.get()] { process->kill(); });
  }
}

void WindowProcess::on_finished(int exit_code, QProcess::ExitStatus status) {
  if (phase_ == Phase::stopped) {
    return;
  }
  // The exit can be seen in the same turn of the loop as the last messages:
  // before them, or after the first part of a long one (a turn reads about
  // a megabyte). The page state a release hands over is among them.
  if (link_) {
    link_->drain();
  }
  if (phase_ == Phase::releasing) {
    log_lib()->info("窗口进程已结束");
    // The next show is a cold one: the stand-in ready to map at once.
    make_stand_in();
    if (stand_in_) {
      stand_in_->prepare();
    }
  } else {
    ++unexpected_exits_;
    log_lib()->warn("窗口进程意外结束（{}，退出码 {}）",
                    status == QProcess::CrashExit ? "崩溃" : "正常退出", exit_code);
    backend_->page_released();
  }
  phase_ = Phase::stopped;
  release_timer_.stop();
  stand_in_fallback_.stop();
  if (std::exchange(handing_over_, false) && stand_in_) {
    // The window it was handing over to is gone.
    beneath_stand_in_ = false;
    stand_in_->dismiss();
  }
  link_.reset();
  // The signal came from this object: it goes once the signal is done.
  process_.release()->deleteLater();
  seen_ = {};
  const bool behind_stand_in = std::exchange(awaiting_page_, false) && stand_in() != nullptr;
  if (want_ != Want::hidden && unexpected_exits_ < kMaxUnexpectedExits) {
    show_asked_ = Clock::now();
    if (behind_stand_in) {
      start_behind_stand_in();
    } else {
      start_and_show();
    }
  } else {
    want_ = Want::hidden;
    if (stand_in_) {
      stand_in_->dismiss();
    }
  }
}

void WindowProcess::shut_down() {
  if (!process_) {
    return;
  }
  phase_ = Phase::stopped;  // an end from here on is expected
  release_timer_.stop();
  stand_in_fallback_.stop();
  handing_over_ = false;
  awaiting_page_ = false;
  stand_in_.reset();
  if (link_) {
    link_->send(link::write(link::Quit{}));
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
