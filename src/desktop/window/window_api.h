#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "link/page_backend.h"
#include "shared/window_size.h"

// The window process's own seam: the window the page lives in, as the rest of
// the process sees it, and its sizes.

namespace shiye::desktop {

// What the page reaches in the window process: the backend, and the window
// operations (link/window_ops.h), answered here or by the tray.
class PageHost : public PageBackend {
 public:
  // One of the window operations the page is allowed; anything else is
  // refused through `done`.
  virtual void window_op(const QString& op, const QString& args_json, Done done) = 0;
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
