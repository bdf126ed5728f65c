#pragma once

#include <QObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "link/link_messages.h"
#include "link/page_backend.h"
#include "link/window_link.h"
#include "tray/stand_in_window.h"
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

  // The window operations only this process can answer (those
  // `answered_by_tray`); anything else is refused.
  Result<nlohmann::json> shell_op(const std::string& op);

  // The journal's folder: told to the page ("dataDir"), and its images/
  // folder to the window program at its start.
  void set_data_dir(std::string path) { data_dir_ = std::move(path); }
  void set_hotkey_path(std::function<std::string()> describe) {
    hotkey_path_ = std::move(describe);
  }
  // How long the window stays hidden before its process is ended; none
  // keeps the process for as long as the tray runs. A window hidden now
  // waits anew by the new delay, so a change is felt without another show.
  void set_release_delay(std::optional<std::chrono::milliseconds> delay);
  // The longest message on the link to the next window process (see
  // WindowLink); lowered only by tests.
  void set_max_message_bytes(std::uint32_t bytes) { max_message_bytes_ = bytes; }

  // On a present while no window process runs, a stand-in (StandInWindow)
  // is on screen at once and takes what is typed; the window is built behind
  // it and shown once its page is ready, which then gets what was typed.
  struct StandInHooks {
    std::function<bool()> dark;                          // the page's theme now
    std::function<void(const TypedAhead&)> typed_ahead;  // for the page
  };
  void use_stand_in(StandInHooks hooks);
  // How long an input method may compose without a change before the
  // hand-over commits what it composed (tests shorten or lengthen it).
  static constexpr std::chrono::milliseconds kCompositionPatience{1500};
  void set_composition_patience(std::chrono::milliseconds patience) {
    composition_patience_ = patience;
  }
  // The longest the stand-in stays once the window is presented, when
  // neither the window reports having the keyboard nor the stand-in loses it.
  static constexpr std::chrono::milliseconds kHandOverPatience{1500};
  void set_hand_over_patience(std::chrono::milliseconds patience) {
    hand_over_patience_ = patience;
  }
  // The stand-in on screen, or null (for tests).
  const StandInWindow* stand_in() const;

  // Ends the window process (the app quits): asks, then waits a moment,
  // then kills.
  void shut_down();

  bool running() const { return phase_ != Phase::stopped; }

 private:
  enum class Phase { stopped, running, releasing };
  // What the tray asked for last: the window hidden, shown, or shown with
  // the keyboard focus (a present: the hotkey, the tray, a second launch).
  enum class Want { hidden, shown, presented };
  // The window as its process last reported it, or as the requests sent
  // since make it.
  struct Seen {
    bool visible = false;
    bool minimized = false;
  };

  // The process and its link; then the saved geometry.
  void start();
  // Starts the process when there is none and asks for the show wanted.
  void start_and_show();
  // The stand-in, made once the first window process has been let go (a
  // tray that never shows its window never makes it).
  void make_stand_in();
  // The stand-in at once; the process started, its window shown beneath.
  void start_behind_stand_in();
  QRect stand_in_geometry() const;
  // The page is ready: the window is shown beneath the stand-in.
  void show_beneath_stand_in();
  // The window has painted beneath the stand-in: it is presented, and the
  // stand-in keeps the keyboard until the window has it.
  void hand_over_to_page();
  // The window has the keyboard (it says so, or the stand-in lost it, or
  // the wait ran out): what was typed goes to the page, the stand-in goes.
  void finish_hand_over();
  void ask_to_show();
  void send(const link::Json& message);
  // A request about the window itself, counted (see `link::State`).
  void request(const link::Json& message);
  void on_message(const link::Json& message);
  void on_ready();
  void on_state(const link::State& state);
  // The page's call `id` is answered through this, unless its window
  // process has gone meanwhile.
  PageBackend::Done reply_to(std::int64_t id);
  void answer(std::int64_t id, bool ok, const link::Json& value);
  void on_finished(int exit_code, QProcess::ExitStatus status);
  // A process asked to end gets a moment to do so, then is killed.
  void kill_unless_ended();
  void update_release_timer();
  void release();

  TrayPageBackend* backend_;
  QString program_;
  std::unique_ptr<QProcess> process_;
  std::unique_ptr<WindowLink> link_;
  Phase phase_ = Phase::stopped;
  Want want_ = Want::hidden;
  Seen seen_;
  std::optional<WindowState> saved_geometry_;
  // Requests sent to this process: a report that has seen fewer says nothing
  // about the outcome of the latest.
  std::uint64_t requests_sent_ = 0;
  // One per window process started: what belongs to an ended one is dropped.
  std::uint64_t generation_ = 0;
  // Window processes that ended on their own, one after the other.
  int unexpected_exits_ = 0;
  std::optional<std::string> page_state_;
  std::chrono::steady_clock::time_point show_asked_{};
  std::optional<std::chrono::milliseconds> release_delay_ = kDefaultReleaseDelay;
  std::uint32_t max_message_bytes_ = WindowLink::kMaxMessageBytes;
  QTimer release_timer_;
  std::string data_dir_;
  std::function<std::string()> hotkey_path_;
  std::optional<StandInHooks> stand_in_hooks_;
  std::unique_ptr<StandInWindow> stand_in_;
  // The window is being built behind the stand-in: not shown before its
  // page is ready, and its reports of being hidden say nothing of what is
  // wanted.
  bool awaiting_page_ = false;
  // The window is shown beneath the stand-in, which still has the keyboard.
  bool beneath_stand_in_ = false;
  QTimer stand_in_retire_;
  // The window is presented beneath the stand-in, which keeps the
  // keyboard until the window reports it has it.
  bool handing_over_ = false;
  QTimer stand_in_fallback_;
  std::chrono::milliseconds hand_over_patience_ = kHandOverPatience;
  std::chrono::milliseconds composition_patience_ = kCompositionPatience;
};

}  // namespace shiye::desktop
