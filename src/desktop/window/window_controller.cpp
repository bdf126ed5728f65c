#include "window/window_controller.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "link/window_ops.h"
#include "shared/version.h"

namespace shiye::desktop {
namespace {

int to_logical(double physical, double scale) {
  return static_cast<int>(std::lround(physical / scale));
}

int to_physical(int logical, double scale) {
  return static_cast<int>(std::lround(logical * scale));
}

Result<int> int_arg(const nlohmann::json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number()) {
    return fail(std::string("窗口操作缺少数值参数 ") + key);
  }
  const double value = it->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 1e6) {
    return fail(std::string("窗口操作参数超出范围 ") + key);
  }
  return static_cast<int>(std::lround(value));
}

// Gives the X input focus to a mapped window, for a show the user asked for
// (tray, hotkey, second launch). False outside X11 or while the window is not
// mapped yet.
bool give_x11_input_focus(WId id) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return false;
  }
  xcb_connection_t* connection = x11->connection();
  const auto window = static_cast<xcb_window_t>(id);
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(attributes);
  if (!mapped) {
    return false;
  }
  xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME);
  xcb_flush(connection);
  return true;
}

// The desktop's own folder dialog (Qt's, or the platform's where it offers
// one), modal to the main window: its transient child, kept above it.
QString choose_folder_in_dialog(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("选择文件夹"), start);
}

void centre(QWidget* w) {
  const QScreen* screen = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  const QRect area = screen->availableGeometry();
  const QSize size = w->frameGeometry().size();
  w->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

}  // namespace

WindowController::WindowController(MakeWindow make_window, QObject* parent)
    : QObject(parent),
      make_window_(std::move(make_window)),
      choose_folder_(choose_folder_in_dialog),
      placeable_(QGuiApplication::platformName() != QStringLiteral("wayland")) {
  focus_check_.setInterval(100);
  connect(&focus_check_, &QTimer::timeout, this, &WindowController::check_focus);
}

WindowController::~WindowController() = default;

void WindowController::apply_saved_state(const WindowState& state) {
  if (state.compact_width && state.compact_height) {
    pending_size_ =
        QSize(static_cast<int>(*state.compact_width), static_cast<int>(*state.compact_height));
  }
  if (state.x && state.y) {
    pending_pos_ = QPoint(*state.x, *state.y);
  }
  if (QWidget* w = window()) {
    apply_pending_geometry(w, /*is_new=*/false);
  }
}

void WindowController::apply_pending_geometry(QWidget* w, bool is_new) {
  const double s = scale();
  if (pending_size_) {
    w->resize(to_logical(pending_size_->width(), s), to_logical(pending_size_->height(), s));
  } else if (is_new) {
    w->resize(kWindowWidth, kWindowHeight);
  }
  if (!placeable_) {
    return;
  }
  if (pending_pos_) {
    w->move(to_logical(pending_pos_->x(), s), to_logical(pending_pos_->y(), s));
  } else if (is_new) {
    centre(w);
  }
}

double WindowController::scale() const {
  if (const QWidget* w = window(); w != nullptr && w->windowHandle() != nullptr) {
    return w->windowHandle()->devicePixelRatio();
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->devicePixelRatio() : 1.0;
}

QWidget* WindowController::window() const {
  return host_ ? host_->widget() : nullptr;
}

QWidget* WindowController::ensure_window() {
  if (host_) {
    return host_->widget();
  }
  if (!make_window_ || !(host_ = make_window_())) {
    return nullptr;
  }
  QWidget* w = host_->widget();
  apply_pending_geometry(w, /*is_new=*/true);
  return w;
}

void WindowController::show() {
  if (QWidget* w = ensure_window()) {
    w->show();
  }
}

void WindowController::hide() {
  if (QWidget* w = window()) {
    w->hide();
  }
}

void WindowController::unminimize() {
  if (QWidget* w = window(); w != nullptr && w->isMinimized()) {
    w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
  }
}

void WindowController::set_focus() {
  if (QWidget* w = window(); w != nullptr && w->isVisible()) {
    w->raise();
    w->activateWindow();
    host_->focus_page();
    // Now and then the keyboard does not follow a show on X11 (seen after a
    // click on the tray icon and after un-minimising): the window manager
    // calls the window active while Qt never hears of the focus, or Qt does
    // and the web engine does not. For up to two seconds after a show, until
    // the window is active in Qt's eyes, it is given the X input focus once
    // mapped and Qt is told; then the page's focus is renewed once.
    focus_checks_left_ = kFocusChecks;
    focus_check_.start();
  }
}

void WindowController::check_focus() {
  QWidget* shown = window();
  if (shown == nullptr || !shown->isVisible() || --focus_checks_left_ <= 0) {
    focus_check_.stop();
    return;
  }
  if (shown->isActiveWindow()) {
    // Active, and the view holds Qt's focus, yet the engine may have missed
    // the focus coming back (its page stays without the keyboard): the view
    // gives it up and takes it again, which the engine always hears.
    focus_check_.stop();
    host_->refocus_page();
    return;
  }
  if (give_x11_input_focus(shown->winId())) {
    QApplication::setActiveWindow(shown);
    host_->focus_page();
  }
}

bool WindowController::is_visible() const {
  const QWidget* w = window();
  return w != nullptr && w->isVisible() && !w->isMinimized();
}

void WindowController::show_without_focus() {
  if (QWidget* w = ensure_window()) {
    w->setAttribute(Qt::WA_ShowWithoutActivating, true);
    w->show();
    w->setAttribute(Qt::WA_ShowWithoutActivating, false);
  }
}

void WindowController::present() {
  // An X11 window manager keeps an iconified window unmapped whatever show
  // and activate ask; bringing it back is what "visible and focused" takes.
  unminimize();
  show();
  set_focus();
}

namespace {

using nlohmann::json;

// The arguments of one window operation, read with their types checked: a
// wrongly typed value is an error reply, never an exception.
class OpArgs {
 public:
  explicit OpArgs(const json& args) : args_(args) {}

  Result<int> number(const char* key) const {
    if (!args_.is_object()) {
      return fail("窗口操作参数应为对象");
    }
    return int_arg(args_, key);
  }

  Result<QPoint> pair(const char* first, const char* second) const {
    SHIYE_ASSIGN(const int a, number(first));
    SHIYE_ASSIGN(const int b, number(second));
    return QPoint(a, b);
  }

  // A text argument; missing or null is the empty text.
  Result<QString> text(const char* key) const {
    if (!args_.is_object()) {
      return fail("窗口操作参数应为对象");
    }
    const auto it = args_.find(key);
    if (it == args_.end() || it->is_null()) {
      return QString();
    }
    if (!it->is_string()) {
      return fail(std::string("窗口操作参数 ") + key + " 应为文本");
    }
    return QString::fromStdString(it->get<std::string>());
  }

  // "logical" (the default) or "physical".
  Result<bool> physical_unit() const {
    const auto it = args_.find("unit");
    if (it == args_.end() || it->is_null()) {
      return false;
    }
    if (!it->is_string() || (*it != "logical" && *it != "physical")) {
      return fail("窗口操作参数 unit 应为 \"logical\" 或 \"physical\"");
    }
    return *it == "physical";
  }

 private:
  const json& args_;
};

}  // namespace

Result<nlohmann::json> WindowController::page_op(const std::string& op,
                                                 const nlohmann::json& args) {
  const auto known = window_op_named(op);
  if (!known || known->answered_by_tray) {
    return fail(refused_op_text(op));
  }
  QWidget* w = window();
  if (w == nullptr) {
    return fail("窗口不存在");
  }
  const double s = scale();
  const OpArgs in(args);
  switch (known->op) {
    case WindowOp::version:
      return json(std::string(kAppVersion));
    case WindowOp::is_maximized:
      return json(w->isMaximized());
    case WindowOp::is_visible:
      return json(w->isVisible());
    case WindowOp::scale_factor:
      return json(s);
    case WindowOp::inner_size:
      return json{{"width", to_physical(w->width(), s)}, {"height", to_physical(w->height(), s)}};
    case WindowOp::outer_position: {
      if (!placeable_) {
        return json(nullptr);  // known to the compositor alone
      }
      const QPoint p = w->frameGeometry().topLeft();
      return json{{"x", to_physical(p.x(), s)}, {"y", to_physical(p.y(), s)}};
    }
    case WindowOp::center:
      if (placeable_) {
        centre(w);
      }
      break;
    case WindowOp::close:  // the window is never destroyed: closing hides it to the tray
    case WindowOp::hide:
      w->hide();
      break;
    case WindowOp::maximize:
      w->showMaximized();
      break;
    case WindowOp::unmaximize:
      w->showNormal();
      break;
    case WindowOp::minimize:
      w->showMinimized();
      break;
    case WindowOp::unminimize:
      unminimize();
      break;
    case WindowOp::show:
      w->show();
      break;
    case WindowOp::set_focus:
      set_focus();
      break;
    case WindowOp::set_size: {
      SHIYE_ASSIGN(const QPoint size, in.pair("width", "height"));
      SHIYE_ASSIGN(const bool physical, in.physical_unit());
      const int lw = physical ? to_logical(size.x(), s) : size.x();
      const int lh = physical ? to_logical(size.y(), s) : size.y();
      w->resize(std::max(lw, kMinWidth), std::max(lh, kMinHeight));
      break;
    }
    case WindowOp::set_position: {
      SHIYE_ASSIGN(const QPoint p, in.pair("x", "y"));
      if (placeable_) {
        w->move(to_logical(p.x(), s), to_logical(p.y(), s));
      }
      break;
    }
    case WindowOp::start_dragging:
      if (QWindow* handle = w->windowHandle()) {
        handle->startSystemMove();
      }
      break;
    case WindowOp::pick_folder:  // answered later: answer_page_op
    case WindowOp::data_dir:
    case WindowOp::hotkey_path:
    case WindowOp::take_page_state:
      return fail(refused_op_text(op));
  }
  return json(nullptr);
}

void WindowController::answer_page_op(const std::string& op, const nlohmann::json& args,
                                      OpDone done) {
  const auto known = window_op_named(op);
  if (known && known->op == WindowOp::pick_folder) {
    pick_folder(args, std::move(done));
    return;
  }
  done(page_op(op, args));
}

void WindowController::pick_folder(const nlohmann::json& args, OpDone done) {
  auto path = OpArgs(args).text("path");
  if (!path.ok()) {
    done(fail(path.error()));
    return;
  }
  if (window() == nullptr) {
    done(fail("窗口不存在"));
    return;
  }
  if (picking_) {
    done(fail("文件夹选择窗口已打开"));
    return;
  }
  picking_ = true;
  const QString start = !path->isEmpty() && QDir(*path).exists() ? *path : QDir::homePath();
  // The dialog runs an event loop of its own until it closes: started from
  // the window's loop rather than inside the page's call on the web channel.
  QTimer::singleShot(0, this, [this, start, done = std::move(done)] {
    QWidget* parent = window();
    const QString chosen = parent != nullptr ? choose_folder_(parent, start) : QString();
    picking_ = false;
    if (chosen.isEmpty()) {
      done(json(nullptr));
      return;
    }
    done(json(QDir::cleanPath(QDir(chosen).absolutePath()).toStdString()));
  });
}

}  // namespace shiye::desktop
