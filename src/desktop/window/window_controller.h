#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/result.h"
#include "window/window_api.h"
#include "winstate/window_state.h"

namespace shiye::desktop {

// The main window inside the window process: made on the first show, with
// the geometry remembered until then; the window operations the page may
// use. Every method runs on the GUI thread.
class WindowController : public QObject {
  Q_OBJECT

 public:
  using MakeWindow = std::function<std::unique_ptr<MainWindowHost>()>;
  // The folder dialog: modal, above `parent`, opened at `start`; the folder
  // chosen, or an empty text when the person cancels.
  using ChooseFolder = std::function<QString(QWidget* parent, const QString& start)>;
  using OpDone = std::function<void(Result<nlohmann::json>)>;

  // `make_window` builds the window when it is first needed.
  explicit WindowController(MakeWindow make_window, QObject* parent = nullptr);
  ~WindowController() override;

  // Geometry saved by an earlier run, in physical pixels (size and position
  // each only when complete).
  void apply_saved_state(const WindowState& state);

  void show();
  void hide();
  void unminimize();
  void set_focus();
  bool is_visible() const;
  // Brings the window forward: un-minimised, shown, focused.
  void present();
  // Shows the window without taking the keyboard from the window that has
  // it (the tray's stand-in, above it until the page has painted).
  void show_without_focus();

  // A window operation asked by the page; refused unless it is one of the
  // operations the page may use (link/window_ops.h) and answered in this
  // process. Arguments of the wrong type are an error.
  Result<nlohmann::json> page_op(const std::string& op, const nlohmann::json& args);

  // Any window operation of the page, answered through `done`: at once, or,
  // for "pickFolder" ({"path": the folder to open at, may be empty}), once
  // the person has closed the folder dialog: the chosen folder's absolute
  // path, or null when cancelled. The dialog is opened from the event loop,
  // never inside the page's call, and one at a time.
  void answer_page_op(const std::string& op, const nlohmann::json& args, OpDone done);

  // What stands for the desktop's folder dialog (tests).
  void set_choose_folder(ChooseFolder choose) { choose_folder_ = std::move(choose); }

  // Whether the app may place its window. A Wayland compositor places every
  // window itself and tells no client where: there the saved position is kept
  // as it is (for the next X11 session), moves are not asked for, and the
  // page is told the position is unknown (null).
  bool placeable() const { return placeable_; }
  void set_placeable(bool placeable) { placeable_ = placeable; }

  // A window made elsewhere, for tests of what the controller does with it.
  void adopt_host(std::unique_ptr<MainWindowHost> host) { host_ = std::move(host); }

  // The loaded window, or null.
  MainWindowHost* host() const { return host_.get(); }

 private:
  QWidget* ensure_window();
  // Puts the remembered size and position on the window; a new one without
  // them gets the default size, centred.
  void apply_pending_geometry(QWidget* w, bool is_new);
  // One look, after a show, at whether Qt heard of the window's activation.
  void check_focus();
  QWidget* window() const;
  double scale() const;

  void pick_folder(const nlohmann::json& args, OpDone done);

  MakeWindow make_window_;
  ChooseFolder choose_folder_;
  bool picking_ = false;
  std::unique_ptr<MainWindowHost> host_;
  std::optional<QSize> pending_size_;  // physical
  std::optional<QPoint> pending_pos_;  // physical
  bool placeable_;
  static constexpr int kFocusChecks = 20;  // every 100 ms
  QTimer focus_check_;
  int focus_checks_left_ = 0;
};

}  // namespace shiye::desktop
