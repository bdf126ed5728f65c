#pragma once

#include <string_view>

namespace shiye {

// The desktop shell's windows as the core sees them. Requests are
// fire-and-forget: the shell queues them to its GUI thread and drops
// failures.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  virtual bool has_window(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void set_focus(std::string_view label) = 0;
};

}  // namespace shiye
