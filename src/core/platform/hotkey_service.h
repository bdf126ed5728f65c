#pragma once

#include "hotkey/shortcut.h"
#include "util/result.h"

namespace shiye {

// The system-wide shortcut registry as the core sees it. The desktop shell
// implements it with the platform's grab mechanism; the press handler is the
// shell's business. Called only on the GUI thread (start-up, and
// `save_settings`, registered to run there), so implementations may use their
// display connection directly.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  // Removes every shortcut this program registered.
  virtual Status unregister_all() = 0;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

// Registers nothing and always succeeds: for the command-line tool, which has
// no keyboard to grab but still validates the shortcut text.
class NullHotkeyService final : public HotkeyService {
 public:
  Status unregister_all() override { return {}; }
  Status register_shortcut(const Shortcut&) override { return {}; }
};

}  // namespace shiye
