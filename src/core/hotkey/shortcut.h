#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace shiye {

// A global shortcut: modifiers plus one main key.
//
// `key` is the canonical name of the main key: the W3C UI Events
// `KeyboardEvent.code` value of the physical key, whatever spelling the text
// used, e.g. "KeyK" (for "k" or "KeyK"), "Digit1" (for "1"), "F5", "Space",
// "Enter" (for "Return"), "Escape" (for "Esc"), "ArrowUp" (for "Up"),
// "Numpad0", "NumpadAdd", "Minus" (for "-"), "Slash" (for "/").
//
// `super` is the Windows/Command key. "Super", "Cmd" and "Command" always
// mean it; "CommandOrControl" and its spellings mean Command on macOS and
// Control everywhere else.
struct Shortcut {
  bool alt = false;
  bool control = false;
  bool shift = false;
  bool super = false;
  std::string key;

  bool operator==(const Shortcut&) const = default;
};

// Parses "Mod+Mod+Key": tokens joined by "+", each trimmed and compared
// without regard to letter case; every token but the last is a modifier.
// On failure the error is an explanation only; callers put their own prefix
// before it.
Result<Shortcut> parse_shortcut(std::string_view text);

// "Control+Alt+Shift+Super+<key>" with only the modifiers that are set;
// parse_shortcut reads it back to the same shortcut.
std::string to_string(const Shortcut& shortcut);

}  // namespace shiye
