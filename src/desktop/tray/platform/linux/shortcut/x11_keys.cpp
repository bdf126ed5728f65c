/*
 * Turns a parsed shortcut into the keysym and modifier mask that an X11 key grab needs.
 * x11_key_grab sends the key name through keysym_of, which computes letters, digits and function
 * keys and looks other names up in a table, then adds one bit for each modifier. lock_variants
 * widens such a mask to the lock states, for grabbing and ungrabbing alike. Nothing here talks to
 * the X server or keeps state.
 */
#include "tray/platform/linux/shortcut/x11_keys.h"

#include <optional>
#include <string_view>

#include <X11/X.h>
#include <X11/keysym.h>

namespace shiye::desktop {
namespace {

// The header spells these bits out by hand, so a wrong one stops the build here instead of
// grabbing other modifiers.
static_assert(kShiftMask == ShiftMask && kLockMask == LockMask && kControlMask == ControlMask &&
              kMod1Mask == Mod1Mask && kMod2Mask == Mod2Mask && kMod4Mask == Mod4Mask);
// The function keys are numbered consecutively.
static_assert(XK_F24 == XK_F1 + 23);

struct NamedKey {
  std::string_view code;
  std::uint32_t keysym;
};

constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"CapsLock", XK_Caps_Lock},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"NumpadAdd", XK_KP_Add},
    {"NumpadSubtract", XK_KP_Subtract},
    {"NumpadMultiply", XK_KP_Multiply},
    {"NumpadDivide", XK_KP_Divide},
    {"NumpadDecimal", XK_KP_Decimal},
    {"NumpadEnter", XK_KP_Enter},
    {"Minus", XK_minus},
    {"Equal", XK_equal},
    {"Period", XK_period},
    {"Comma", XK_comma},
    {"Quote", XK_apostrophe},
    {"Slash", XK_slash},
    {"Backslash", XK_backslash},
    {"Semicolon", XK_semicolon},
    {"BracketLeft", XK_bracketleft},
    {"BracketRight", XK_bracketright},
    {"Backquote", XK_grave},
};

// The one character after `prefix` when it lies in [first, last], as an
// offset from `first`.
std::optional<std::uint32_t> single_after(std::string_view code, std::string_view prefix,
                                          char first, char last) {
  // Exactly one character must follow the prefix: with "Key", "KeyC" gives 2, while "Key" and
  // "KeyAB" give nothing.
  if (code.size() != prefix.size() + 1 || !code.starts_with(prefix)) {
    return std::nullopt;
  }
  const char c = code.back();
  if (c < first || c > last) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(c - first);
}

// "F1" … "F24" as 1 … 24; the parser's spelling has no leading zero.
std::optional<std::uint32_t> function_key_number(std::string_view code) {
  // Limits the loop below to one or two digits, so the number cannot overflow; "F25" passes here
  // and fails the range check.
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F' || code[1] == '0') {
    return std::nullopt;
  }
  std::uint32_t number = 0;
  for (const char c : code.substr(1)) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (number < 1 || number > 24) {
    return std::nullopt;
  }
  return number;
}

std::optional<std::uint32_t> keysym_of(std::string_view code) {
  // Letters grab by their lower-case symbol, the first one on the key in
  // every Latin layout; the keycode found for it also carries the capital.
  if (const auto letter = single_after(code, "Key", 'A', 'Z')) {
    // Letter keysyms are consecutive, so "KeyC" becomes XK_a + 2, which is XK_c.
    return XK_a + *letter;
  }
  if (const auto digit = single_after(code, "Digit", '0', '9')) {
    return XK_0 + *digit;
  }
  // "Numpad7" gets a keysym of its own, apart from "Digit7". "NumpadAdd" is too long for this test
  // and falls through to the table.
  if (const auto digit = single_after(code, "Numpad", '0', '9')) {
    return XK_KP_0 + *digit;
  }
  if (const auto number = function_key_number(code)) {
    return XK_F1 + (*number - 1);
  }
  for (const auto& named : kNamedKeys) {
    if (named.code == code) {
      return named.keysym;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<X11KeyGrab> x11_key_grab(const Shortcut& shortcut) {
  const auto keysym = keysym_of(shortcut.key);
  if (!keysym) {
    return fail("按键 \"" + shortcut.key + "\" 在 X11 下没有对应的键，无法注册为全局快捷键");
  }
  X11KeyGrab grab;
  grab.keysym = *keysym;
  if (shortcut.control) {
    grab.modifiers |= kControlMask;
  }
  if (shortcut.alt) {
    grab.modifiers |= kMod1Mask;
  }
  if (shortcut.shift) {
    grab.modifiers |= kShiftMask;
  }
  if (shortcut.super) {
    grab.modifiers |= kMod4Mask;
  }
  return grab;
}

std::array<std::uint16_t, 4> lock_variants(std::uint16_t modifiers) {
  // Control with Alt is 0x0c, which gives 0x0c, 0x1c, 0x0e and 0x1e. The four differ only while
  // the input has neither lock bit, which holds for masks from x11_key_grab.
  return {modifiers, static_cast<std::uint16_t>(modifiers | kMod2Mask),
          static_cast<std::uint16_t>(modifiers | kLockMask),
          static_cast<std::uint16_t>(modifiers | kMod2Mask | kLockMask)};
}

}  // namespace shiye::desktop
