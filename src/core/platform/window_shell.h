#pragma once

#include <string_view>

namespace shiye {

// The desktop shell's windows as the core sees them. Called from worker
// threads (alerts of the reminder loop and of report runs). Every request is
// fire-and-forget: the shell queues it to its GUI thread and returns at once,
// never waiting for an answer; a request for a window that does not exist
// (yet, or any more) is dropped there.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual void unminimize(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
};

}  // namespace shiye
