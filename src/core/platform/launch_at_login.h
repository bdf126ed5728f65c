#pragma once

#include "util/result.h"

namespace shiye {

// The platform's way of starting the program when the user logs in. Called
// on the application's ordered-jobs thread, one change at a time in the order
// of the saves, and at start-up.
class LaunchAtLogin {
 public:
  virtual ~LaunchAtLogin() = default;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual bool is_enabled() const = 0;
};

}  // namespace shiye
