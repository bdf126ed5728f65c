#pragma once

#include <memory>
#include <string>

#include "platform/idle_time.h"

namespace shiye::desktop {

// Where the idle organiser learns how long the person has been away.
struct IdleSource {
  std::shared_ptr<IdleTime> idle;
  // For the log: which source, or why none.
  std::string description;
};

// Chosen once at start-up from what the session offers. On a Wayland session
// only the compositor knows about all input: its idle notifications
// (ext-idle-notify), else GNOME's idle monitor; an X server under it would
// count only the input of X windows, so without either the idle time is
// unknown and counts as 0 (the organiser never starts while the person may be
// typing). On X11: the MIT-SCREEN-SAVER extension.
IdleSource choose_idle_source();

}  // namespace shiye::desktop
