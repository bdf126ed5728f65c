#pragma once

#include <string>

#include "platform/idle_time.h"
#include "tray/platform/linux/session/xlib_display.h"

namespace shiye::desktop {

// Time since the last input from the MIT-SCREEN-SAVER extension.
//
// The idle loop calls it from its own thread; the display connection is
// opened there on the first call and belongs to this object alone, so the
// GUI thread's connection is never touched from another thread. Without a
// display or the extension it answers 0 ("not idle"): idle organising then
// never starts, which is the safe side. That is logged once.
class XssIdleTime final : public IdleTime {
 public:
  // `display_name` empty: $DISPLAY.
  explicit XssIdleTime(std::string display_name = {});
  ~XssIdleTime() override;
  XssIdleTime(const XssIdleTime&) = delete;
  XssIdleTime& operator=(const XssIdleTime&) = delete;

  double seconds_since_last_input() override;

 private:
  void warn_once(const std::string& text);

  std::string display_name_;
  UniqueDisplay display_;
  bool opened_ = false;       // the one attempt to connect was made
  bool unavailable_ = false;  // no display or no extension: always 0
  bool warned_ = false;
};

}  // namespace shiye::desktop
