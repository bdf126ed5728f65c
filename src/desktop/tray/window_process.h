#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/page_backend.h"
#include "link/window_link.h"
#include "util/result.h"
#include "winstate/window_state.h"

namespace shiye::desktop {

// The page's backend in this process, also told when no page is left to hear
// its events.
class TrayPageBackend : public PageBackend {
 public:
  // The window process is ending (released while hidden, or gone): events
  // are held until a new page calls page_ready().
  virtual void page_released() = 0;
};

// The main window as the tray process sees it. The window, its web view and
// the web engine live in a process of their own (`shiye-window`), started on
// the first show and ended when the window has stayed hidden for a while:
// the engine holds well over a hundred megabytes that a resident app should
// not keep for a window shown a few times a day, and that only ending the
// process gives back. Before it ends, the page hands over what the person
// left on it, and the next page takes it back. Every method runs on the GUI
// thread.
class WindowProcess : public QObject {
  Q_OBJECT

 public:
  // How long the window stays hidden before its process is ended.
  static constexpr std::chrono::milliseconds kDefaultReleaseDelay = std::chrono::minutes(3);
  // The most page state kept between two window processes.
  static constexpr std::size_t kMaxPageStateBytes = 16u * 1024 * 1024;

  // `backend` serves the page (commands, ready, lost, links); `program` is
  // the window program.
  WindowProcess(TrayPageBackend* backend, QString program, QObject* parent = nullptr);
  ~WindowProcess() override;

  // Geometry saved by an earlier run, in physical pixels.
  void apply_saved_state(const WindowState& state);

  // Un-minimises, shows and focuses the window, starting its process when
  // there is none.
  void present();
  void show();
  void hide();
  void unminimize();
  void set_focus();
  // Visible and not minimised, as far as the last word of the window process
  // and the requests sent since say; while the process starts, what was
  // asked for last.
  bool is_visible() const;
  // Hotkey: hides a visible window; otherwise presents it and returns true.
  bool toggle();

  // A core event for the page that listens now.
  void deliver_event(const std::string& name, const std::string& payload_json);

  // The window operations only this process can answer: "dataDir",
  // "hotkeyPath", "takePageState" (see `answered_by_tray`).
  Result<nlohmann::json> shell_op(const std::string& op);

  void set_data_dir(std::string path) { data_dir_ = std::move(path); }
  void set_hotkey_path(std::function<std::string()> describe) {
    hotkey_path_ = std::move(describe);
  }
  void set_release_delay(std::chrono::milliseconds delay) { release_delay_ = delay; }
  // The longest message on the link to the next window process (see
  // WindowLink); lowered only by tests.
  void set_max_message_bytes(std::uint32_t bytes) { max_message_bytes_ = bytes; }

  // Ends the window process (the app quits): asks, then waits a moment,
  // then kills.
  void shut_down();

  bool running() const { return state_ != State::stopped; }

 private:
  enum class State { stopped, running, releasing };

  void start();
  void send(const nlohmann::json& message);
  // A request about the window itself, counted (see `state` reports).
  void request(const nlohmann::json& message);
  void on_message(const nlohmann::json& message);
  void on_finished(int exit_code, QProcess::ExitStatus status);
  void on_link_closed();
  void answer(std::int64_t id, bool ok, const QString& json);
  void update_release_timer();
  void release();

  TrayPageBackend* backend_;
  QString program_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<WindowLink> link_;
  State state_ = State::stopped;
  std::optional<WindowState> saved_geometry_;
  // What the tray asked for, and the window's last report of itself.
  bool want_visible_ = false;
  bool want_focus_ = false;
  bool visible_ = false;
  bool minimized_ = false;
  // Requests sent and the count the last report had seen: a report older
  // than a request says nothing about its outcome.
  std::uint64_t sent_ = 0;
  // One per window process started: what belongs to an ended one is dropped.
  std::uint64_t generation_ = 0;
  std::optional<std::string> page_state_;
  std::chrono::steady_clock::time_point show_asked_{};
  std::chrono::milliseconds release_delay_ = kDefaultReleaseDelay;
  std::uint32_t max_message_bytes_ = WindowLink::kMaxMessageBytes;
  QTimer release_timer_;
  int unexpected_exits_ = 0;
  std::string data_dir_;
  std::function<std::string()> hotkey_path_;
};

}  // namespace shiye::desktop
