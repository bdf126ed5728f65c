#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The seam between the application and its window. The window (the web view,
// its page and the channel to it) links QtWebEngine, which costs well over a
// hundred megabytes and a noticeable start: it lives in a process of its own
// (`shiye-window`), started when the window is first shown and ended when it
// has been hidden for a while, so a tray icon that is never clicked never
// pays for it and a hidden window gives it back. PageBackend is what the page
// reaches; in the window process it forwards to the tray process over the
// link (window_link.h).

namespace shiye::desktop {

// The window's size in logical pixels: the first show's, and the least the
// person or the page can make it.
inline constexpr int kWindowWidth = 760;
inline constexpr int kWindowHeight = 560;
inline constexpr int kMinWidth = 720;
inline constexpr int kMinHeight = 500;

// What the page may ask of the application. Called on the GUI thread.
class PageBackend {
 public:
  using Done = std::function<void(bool ok, const QString& json)>;

  virtual ~PageBackend() = default;
  // A core command. `done` receives the JSON result, or the error text as a
  // JSON string, on the GUI thread.
  virtual void invoke(const QString& command, const QString& args_json, Done done) = 0;
  // One of the window operations the page is allowed; anything else is
  // refused through `done`.
  virtual void window_op(const QString& op, const QString& args_json, Done done) = 0;
  // The page has connected its handlers: deliver the events held for it.
  virtual void page_ready() = 0;
  // The page's web engine process ended (`why` says how); the window loads
  // the page again. Events are held until the new page calls page_ready().
  virtual void page_lost(const QString& why) = 0;
  // A link the page wanted to open in a new window (target=_blank).
  virtual void open_external(const QString& url) = 0;
  // The window process is ending (released while hidden, or gone): events
  // are held until a new page calls page_ready().
  virtual void page_released() {}
};

// The window the window process builds: a frameless top-level widget hosting
// the page.
class MainWindowHost {
 public:
  virtual ~MainWindowHost() = default;
  virtual QWidget* widget() = 0;
  // A core event for the page (only called once the page is ready).
  virtual void deliver_event(const QString& name, const QString& payload_json) = 0;
  // Gives the page the keyboard focus, so typing goes to it after a show.
  virtual void focus_page() = 0;
  // Takes the focus from the page and gives it back, so the web engine hears
  // of it even where Qt already counts the view as focused.
  virtual void refocus_page() = 0;
  // What the person left on the page (view, query, open entry, unsaved
  // text), as the page's own text, for the page of a later window process;
  // null when the page has nothing to say or does not answer.
  virtual void keep_page_state(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace shiye::desktop
