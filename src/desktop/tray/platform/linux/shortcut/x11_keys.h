#pragma once

#include <array>
#include <cstdint>

#include "hotkey/shortcut.h"
#include "util/result.h"

namespace shiye::desktop {

// Core-protocol modifier bits, equal to ShiftMask, LockMask, ControlMask,
// Mod1Mask, Mod2Mask and Mod4Mask of <X11/X.h>. They are spelled out here so
// that including this header does not bring in X.h's macros (None, KeyPress,
// ...), which collide with Qt's names.
inline constexpr std::uint16_t kShiftMask = 1U << 0;
inline constexpr std::uint16_t kLockMask = 1U << 1;  // CapsLock
inline constexpr std::uint16_t kControlMask = 1U << 2;
inline constexpr std::uint16_t kMod1Mask = 1U << 3;  // Alt
inline constexpr std::uint16_t kMod2Mask = 1U << 4;  // NumLock
inline constexpr std::uint16_t kMod4Mask = 1U << 6;  // Super
// All eight modifier bits of a key event's state (the rest are buttons and,
// for XKB-aware clients, the keyboard group).
inline constexpr std::uint16_t kAllModifierBits = 0xff;
// Lock states the user expects a shortcut to ignore.
inline constexpr std::uint16_t kIgnoredLockBits = kLockMask | kMod2Mask;

// What to grab for a shortcut: the key's symbol (an XK_ value of
// <X11/keysym.h>; the keycode depends on the keyboard map and is looked up
// on the display) and the modifier mask.
struct X11KeyGrab {
  std::uint32_t keysym = 0;
  std::uint16_t modifiers = 0;

  bool operator==(const X11KeyGrab&) const = default;
};

// Maps a parsed shortcut to its grab. Every key name parse_shortcut produces
// has one; any other name is an error whose text names the key.
Result<X11KeyGrab> x11_key_grab(const Shortcut& shortcut);

// The modifier masks to grab so the shortcut works whatever the state of
// NumLock and CapsLock: `modifiers` alone, with NumLock, with CapsLock, with
// both. The server matches grabs on the exact modifier state.
std::array<std::uint16_t, 4> lock_variants(std::uint16_t modifiers);

}  // namespace shiye::desktop
