#pragma once

namespace shiye {

// Seconds since the user's last keyboard or pointer input, as the platform
// reports it (may be fractional; a broken source may give NaN or negative).
class IdleTime {
 public:
  virtual ~IdleTime() = default;
  virtual double seconds_since_last_input() = 0;
};

}  // namespace shiye
