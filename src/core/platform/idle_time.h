#pragma once

namespace shiye {

// Seconds since the user's last keyboard or pointer input, as the platform
// reports it (may be fractional; a broken source may give NaN or negative).
// Called on the idle organiser's own thread, once per pass: implementations
// use a connection of their own (never the GUI thread's) and must not block.
class IdleTime {
 public:
  virtual ~IdleTime() = default;
  virtual double seconds_since_last_input() = 0;
};

}  // namespace shiye
