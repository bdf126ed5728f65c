/*
 * Checks how x11_key_grab turns a Shortcut into an X11 keysym and modifier mask, and how
 * lock_variants widens a mask for the lock keys. Some tests build the Shortcut by hand through
 * key_only, so key names are tried apart from the parser. Others send text through parse_shortcut
 * first, so the names the parser writes must be names the key mapping knows. Expected values come
 * from the X headers, and the tests share no state.
 */
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hotkey/shortcut.h"
#include "tray/platform/linux/shortcut/x11_keys.h"

// Last: X.h's macros stay out of the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace shiye::desktop {
namespace {

// Goes round parse_shortcut and leaves the other fields at their defaults, so a test can pass
// names the parser would not produce, such as "KeyAB".
Shortcut key_only(std::string key) {
  Shortcut shortcut;
  shortcut.key = std::move(key);
  return shortcut;
}

// A key without a grab is recorded as a non-fatal failure and yields 0, which is NoSymbol in X.
// The caller's loop therefore goes on to the remaining keys, and its own comparison fails as well.
std::uint32_t keysym_for(const std::string& key) {
  const auto grab = x11_key_grab(key_only(key));
  EXPECT_TRUE(grab.ok()) << key << ": " << (grab.ok() ? "" : grab.error());
  return grab.ok() ? grab->keysym : 0;
}

TEST(X11KeysTest, MapsEveryKeyFamilyToItsKeysym) {
  struct Case {
    std::string key;
    std::uint32_t keysym;
  } cases[] = {
      // Letters grab by their lower-case symbol.
      {"KeyA", XK_a},
      {"KeyK", XK_k},
      {"KeyZ", XK_z},
      {"Digit0", XK_0},
      {"Digit5", XK_5},
      {"Digit9", XK_9},
      {"F1", XK_F1},
      {"F9", XK_F9},
      {"F10", XK_F10},
      {"F12", XK_F12},
      {"F13", XK_F13},
      {"F24", XK_F24},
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
      {"Numpad0", XK_KP_0},
      {"Numpad7", XK_KP_7},
      {"Numpad9", XK_KP_9},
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
  for (const auto& c : cases) {
    EXPECT_EQ(keysym_for(c.key), c.keysym) << c.key;
  }
}

TEST(X11KeysTest, RangesAreCompleteAndDistinct) {
  // Both ends are inclusive, for the characters and for the keysyms.
  struct Range {
    std::string prefix;
    char first;
    char last;
    std::uint32_t first_keysym;
    std::uint32_t last_keysym;
  } ranges[] = {
      {"Key", 'A', 'Z', XK_a, XK_z},
      {"Digit", '0', '9', XK_0, XK_9},
      {"Numpad", '0', '9', XK_KP_0, XK_KP_9},
  };
  for (const auto& range : ranges) {
    // Starts empty for each range, so the size check below counts the keysyms of one prefix only.
    std::set<std::uint32_t> seen;
    for (char c = range.first; c <= range.last; ++c) {
      // Appends one character to the prefix: "Numpad" and '7' give "Numpad7".
      const std::uint32_t keysym = keysym_for(range.prefix + c);
      EXPECT_GE(keysym, range.first_keysym) << range.prefix << c;
      EXPECT_LE(keysym, range.last_keysym) << range.prefix << c;
      seen.insert(keysym);
    }
    // Bounds and distinctness together prove full coverage: 'Z' - 'A' + 1 = 26 different values
    // between XK_a and XK_z leave none of the 26 keysyms out. The order inside a range is not
    // checked here; the samples in the table test above pin it.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(range.last - range.first + 1)) << range.prefix;
  }
  std::set<std::uint32_t> function_keys;
  for (int n = 1; n <= 24; ++n) {
    const std::uint32_t keysym = keysym_for("F" + std::to_string(n));
    EXPECT_GE(keysym, static_cast<std::uint32_t>(XK_F1));
    EXPECT_LE(keysym, static_cast<std::uint32_t>(XK_F24));
    function_keys.insert(keysym);
  }
  // XK_F1 to XK_F24 are consecutive, so 24 distinct values within those bounds use each of them
  // once.
  EXPECT_EQ(function_keys.size(), 24u);
}

// Every spelling the shortcut parser accepts ends as a key with a grab.
TEST(X11KeysTest, EveryKeyTheParserProducesHasAGrab) {
  std::vector<std::string> spellings = {
      "Space",
      "Enter",
      "Return",
      "Tab",
      "Escape",
      "Esc",
      "Backspace",
      "Delete",
      "Insert",
      "Home",
      "End",
      "PageUp",
      "PageDown",
      "CapsLock",
      "ArrowUp",
      "Up",
      "ArrowDown",
      "Down",
      "ArrowLeft",
      "Left",
      "ArrowRight",
      "Right",
      "NumpadAdd",
      "NumpadSubtract",
      "NumpadMultiply",
      "NumpadDivide",
      "NumpadDecimal",
      "NumpadEnter",
      "Minus",
      "-",
      "Equal",
      "=",
      "Period",
      ".",
      "Comma",
      ",",
      "Quote",
      "'",
      "Slash",
      "/",
      "Backslash",
      "\\",
      "Semicolon",
      ";",
      "BracketLeft",
      "[",
      "BracketRight",
      "]",
      "Backquote",
      "`",
  };
  // Both the bare letter and the "Key" form must end at a key with a grab, so 'A' adds "A" and
  // "KeyA".
  for (char c = 'A'; c <= 'Z'; ++c) {
    spellings.push_back(std::string(1, c));
    spellings.push_back(std::string("Key") + c);
  }
  for (char c = '0'; c <= '9'; ++c) {
    spellings.push_back(std::string(1, c));
    spellings.push_back(std::string("Digit") + c);
    spellings.push_back(std::string("Numpad") + c);
  }
  for (int n = 1; n <= 24; ++n) {
    spellings.push_back("F" + std::to_string(n));
  }
  for (const auto& spelling : spellings) {
    // The modifier is the same for all spellings, so only the key part varies; "-" is parsed as
    // "Ctrl+-".
    const auto parsed = parse_shortcut("Ctrl+" + spelling);
    // Fatal, because the next step needs a parsed value. A missing grab below is not fatal, so one
    // run reports all the keys that lack one.
    ASSERT_TRUE(parsed.ok()) << spelling << ": " << parsed.error();
    const auto grab = x11_key_grab(parsed.value());
    EXPECT_TRUE(grab.ok()) << spelling << " -> " << parsed->key << ": "
                           << (grab.ok() ? "" : grab.error());
  }
}

TEST(X11KeysTest, ModifiersBecomeCoreMasks) {
  struct Case {
    std::string text;
    unsigned int mask;
  } cases[] = {
      {"Space", 0},
      {"Ctrl+Space", ControlMask},
      {"CommandOrControl+Space", ControlMask},  // Control away from macOS
      {"Alt+Space", Mod1Mask},
      {"Shift+Space", ShiftMask},
      {"Super+Space", Mod4Mask},
      {"CommandOrControl+Alt+Space", ControlMask | Mod1Mask},
      {"Ctrl+Alt+Shift+Super+Space", ControlMask | Mod1Mask | ShiftMask | Mod4Mask},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    const auto grab = x11_key_grab(parsed.value());
    ASSERT_TRUE(grab.ok()) << c.text;
    // Compares the whole mask, so a stray bit fails as surely as a missing one. Ctrl, Alt, Shift
    // and Super give 4 + 8 + 1 + 64 = 77.
    EXPECT_EQ(grab->modifiers, c.mask) << c.text;
    // The modifiers must not leak into the keysym: Shift+Space still grabs XK_space.
    EXPECT_EQ(grab->keysym, static_cast<std::uint32_t>(XK_space)) << c.text;
  }
}

// Many of these are near misses of accepted names: a number just out of range (F0, F25), a leading
// zero (F01), a prefix with nothing after it (Key, Digit), one character too many (KeyAB, Digit10)
// or the wrong case (keya).
TEST(X11KeysTest, KeyWithoutX11EquivalentIsAnError) {
  // Not produced by the parser, but a Shortcut can be built by hand.
  const std::string keys[] = {
      "",    "MediaPlayPause", "KeyAB",   "keya",     "Key",         "F0",           "F25",
      "F01", "Digit",          "Digit10", "Numpad10", "NumpadEqual", "IntlBackslash"};
  for (const auto& key : keys) {
    const auto grab = x11_key_grab(key_only(key));
    ASSERT_FALSE(grab.ok()) << key;
    // The message must quote the key exactly as given, even when it is empty.
    EXPECT_EQ(grab.error(), "按键 \"" + key + "\" 在 X11 下没有对应的键，无法注册为全局快捷键");
  }
}

// An X grab matches the modifier state exactly, so a shortcut grabbed with its plain mask alone
// would not fire while Num Lock or Caps Lock is on. Num Lock is taken to sit on Mod2.
TEST(X11KeysTest, LockVariantsCoverNumLockAndCapsLock) {
  const unsigned int bases[] = {0, ControlMask | Mod1Mask, ShiftMask | Mod4Mask};
  for (const unsigned int base : bases) {
    const auto variants = lock_variants(static_cast<std::uint16_t>(base));
    const std::set<unsigned int> got(variants.begin(), variants.end());
    // For base 0 this is {0, 16, 2, 18}. Comparing sets leaves the order of the variants open.
    const std::set<unsigned int> expected = {base, base | Mod2Mask, base | LockMask,
                                             base | Mod2Mask | LockMask};
    EXPECT_EQ(got, expected) << base;
  }
}

}  // namespace
}  // namespace shiye::desktop
