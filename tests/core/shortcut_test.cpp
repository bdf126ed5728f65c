/*
 * Checks how parse_shortcut turns a typed key combination into one main key and four modifier
 * flags, and how to_string writes it back. Tables cover accepted spellings, refused texts and the
 * exact explanations, and a round trip ties the two functions together.
 */
#include <string>

#include <gtest/gtest.h>

#include "hotkey/shortcut.h"

namespace shiye {
namespace {

// The flags follow the order control, alt, shift, super, so make("F12", false, false, false, true)
// stands for Super+F12. The key must be the normalised name, such as KeyK or Digit1.
Shortcut make(std::string key, bool control = false, bool alt = false, bool shift = false,
              bool super = false) {
  Shortcut s;
  s.key = std::move(key);
  s.control = control;
  s.alt = alt;
  s.shift = shift;
  s.super = super;
  return s;
}

// Case and blanks around each part do not matter, and modifiers that mean the same collapse into
// one flag, so Option+Alt+1 sets alt once. A key without a modifier is accepted.
TEST(ShortcutTest, AcceptsModifierAndKeySpellings) {
  struct Case {
    std::string text;
    Shortcut expected;
  } cases[] = {
      // CommandOrControl is Control away from macOS.
      {"CommandOrControl+Alt+Space", make("Space", true, true)},
      {"ctrl + shift + k", make("KeyK", true, false, true)},
      {"  Control+KeyK  ", make("KeyK", true)},
      {"CMDORCTRL+cmdorcontrol+CommandOrCtrl+X", make("KeyX", true)},
      {"Option+Alt+1", make("Digit1", false, true)},
      {"Shift+Digit0", make("Digit0", false, false, true)},
      {"Super+Cmd+Command+F12", make("F12", false, false, false, true)},
      {"f24", make("F24")},
      {"Space", make("Space")},
      {"Alt+Return", make("Enter", false, true)},
      {"Alt+Esc", make("Escape", false, true)},
      {"Ctrl+Up", make("ArrowUp", true)},
      {"Ctrl+arrowleft", make("ArrowLeft", true)},
      {"Ctrl+PageDown", make("PageDown", true)},
      {"Ctrl+Numpad7", make("Numpad7", true)},
      {"Ctrl+NumpadAdd", make("NumpadAdd", true)},
      {"Ctrl+-", make("Minus", true)},
      {"Ctrl+Minus", make("Minus", true)},
      {"Ctrl+=", make("Equal", true)},
      {"Ctrl+.", make("Period", true)},
      {"Ctrl+'", make("Quote", true)},
      {"Ctrl+/", make("Slash", true)},
      {"Ctrl+\\", make("Backslash", true)},
      {"Ctrl+`", make("Backquote", true)},
      {"Ctrl+[", make("BracketLeft", true)},
      {"Ctrl+;", make("Semicolon", true)},
      {"Ctrl+,", make("Comma", true)},
      {"Shift+\u3000CapsLock\u3000", make("CapsLock", false, false, true)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed.value(), c.expected) << c.text << " -> " << to_string(parsed.value());
  }
}

// Plus is the separator, so "Ctrl++" yields empty parts instead of a plus key. Function keys run
// from F1 to F24 without a leading zero, and exactly one main key is needed.
TEST(ShortcutTest, RejectsMalformedTexts) {
  const std::string bad[] = {
      "",           " ",        "Ctrl+",    "Ctrl++",     "+K",           "Ctrl+ +K",
      "Ctrl+Shift", "Shift",    "Ctrl+Foo", "Hyper+K",    "K+J",          "Ctrl+K+J",
      "Ctrl+F0",    "Ctrl+F25", "Ctrl+F01", "Ctrl+KeyAA", "Ctrl+Digit10", "Ctrl+Numpad10",
      "Ctrl+é",     "Ctrl+拾",
  };
  for (const auto& text : bad) {
    const auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed.ok()) << text << " -> " << to_string(parsed.value());
    EXPECT_FALSE(parsed.error().empty());
    EXPECT_FALSE(parsed.error().starts_with("快捷键解析失败")) << "callers add the prefix";
  }
}

// Position decides the message: an unknown last part is reported as a key, an unknown earlier part
// as a modifier. In "K+J" the K is a known key standing where a modifier belongs.
TEST(ShortcutTest, ExplanationsSayWhatIsWrong) {
  EXPECT_EQ(parse_shortcut("").error(), "快捷键为空");
  EXPECT_EQ(parse_shortcut("Ctrl+").error(), "快捷键 \"Ctrl+\" 中有空的按键名");
  EXPECT_EQ(parse_shortcut("Ctrl+Foo").error(), "无法识别的按键 \"Foo\"");
  EXPECT_EQ(parse_shortcut("Hyper+K").error(), "无法识别的修饰键 \"Hyper\"");
  EXPECT_EQ(parse_shortcut("K+J").error(), "快捷键只能有一个主键，\"K\" 不是修饰键");
  EXPECT_EQ(parse_shortcut("Ctrl+Shift").error(), "快捷键 \"Ctrl+Shift\" 缺少主键");
}

TEST(ShortcutTest, TextFormReadsBackToTheSameShortcut) {
  for (const char* text : {"CommandOrControl+Alt+Space", "super+shift+alt+ctrl+/", "F1", "Up"}) {
    const auto parsed = parse_shortcut(text);
    ASSERT_TRUE(parsed.ok()) << text;
    const auto again = parse_shortcut(to_string(parsed.value()));
    ASSERT_TRUE(again.ok()) << to_string(parsed.value());
    EXPECT_EQ(again.value(), parsed.value());
  }
  // Modifiers are written in a fixed order, whatever order they were typed in.
  EXPECT_EQ(to_string(parse_shortcut("shift+super+alt+ctrl+k").value()),
            "Control+Alt+Shift+Super+KeyK");
}

}  // namespace
}  // namespace shiye
