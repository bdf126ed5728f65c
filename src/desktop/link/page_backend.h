#pragma once

#include <QString>

#include <functional>

namespace shiye::desktop {

// What the page may ask of the application. Called on the GUI thread. The
// window process forwards it over the link; the tray process answers it.
class PageBackend {
 public:
  using Done = std::function<void(bool ok, const QString& json)>;

  virtual ~PageBackend() = default;
  // A core command. `done` receives the JSON result, or the error text as a
  // JSON string, on the GUI thread.
  virtual void invoke(const QString& command, const QString& args_json, Done done) = 0;
  // The page has connected its handlers: deliver the events held for it.
  virtual void page_ready() = 0;
  // The page's web engine process ended (`why` says how); the window loads
  // the page again. Events are held until the new page calls page_ready().
  virtual void page_lost(const QString& why) = 0;
  // A link the page wanted to open in a new window (target=_blank).
  virtual void open_external(const QString& url) = 0;
};

}  // namespace shiye::desktop
