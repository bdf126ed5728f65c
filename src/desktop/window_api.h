#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

// The seam between the tray process and the window module. The module (the
// web view, its page and the channel to it) links QtWebEngine, which costs
// tens of megabytes and a noticeable start; it is loaded only when the window
// is first shown, so a tray icon that is never clicked never pays for it.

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
};

// The window the module builds: a frameless top-level widget hosting the page.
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
};

}  // namespace shiye::desktop

// The module's one entry point, resolved by name. Fills `out` with the
// window; `backend` outlives it.
extern "C" {
using ShiyeCreateWindowFn = void (*)(shiye::desktop::PageBackend* backend,
                                     std::unique_ptr<shiye::desktop::MainWindowHost>* out);
}
