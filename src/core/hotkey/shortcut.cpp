/*
 * Turns shortcut text into a Shortcut and back. parse_shortcut cuts the text at plus signs, reads
 * each token but the last as a modifier and maps the last to its canonical key code; to_string
 * writes the result in one fixed order. Both token lookups compare upper-cased copies, so the
 * names they test against must be in upper case.
 */
#include "hotkey/shortcut.h"

#include <array>
#include <optional>
#include <vector>

#include "util/text.h"

namespace shiye {
namespace {

// Changes ASCII letters only, whatever the locale; the bytes of multi-byte characters pass through
// untouched.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Names with one fixed meaning, upper-cased, and their canonical key code.
struct NamedKey {
  std::string_view name;
  std::string_view code;
};

// Several names may share a code, but each code's own upper-cased spelling must be listed as well,
// or parse_shortcut could not read back what to_string writes.
constexpr std::array kNamedKeys = {
    NamedKey{"SPACE", "Space"},
    NamedKey{"ENTER", "Enter"},
    NamedKey{"RETURN", "Enter"},
    NamedKey{"TAB", "Tab"},
    NamedKey{"ESCAPE", "Escape"},
    NamedKey{"ESC", "Escape"},
    NamedKey{"BACKSPACE", "Backspace"},
    NamedKey{"DELETE", "Delete"},
    NamedKey{"INSERT", "Insert"},
    NamedKey{"HOME", "Home"},
    NamedKey{"END", "End"},
    NamedKey{"PAGEUP", "PageUp"},
    NamedKey{"PAGEDOWN", "PageDown"},
    NamedKey{"CAPSLOCK", "CapsLock"},
    NamedKey{"ARROWUP", "ArrowUp"},
    NamedKey{"UP", "ArrowUp"},
    NamedKey{"ARROWDOWN", "ArrowDown"},
    NamedKey{"DOWN", "ArrowDown"},
    NamedKey{"ARROWLEFT", "ArrowLeft"},
    NamedKey{"LEFT", "ArrowLeft"},
    NamedKey{"ARROWRIGHT", "ArrowRight"},
    NamedKey{"RIGHT", "ArrowRight"},
    NamedKey{"NUMPADADD", "NumpadAdd"},
    NamedKey{"NUMPADSUBTRACT", "NumpadSubtract"},
    NamedKey{"NUMPADMULTIPLY", "NumpadMultiply"},
    NamedKey{"NUMPADDIVIDE", "NumpadDivide"},
    NamedKey{"NUMPADDECIMAL", "NumpadDecimal"},
    NamedKey{"NUMPADENTER", "NumpadEnter"},
    NamedKey{"MINUS", "Minus"},
    NamedKey{"-", "Minus"},
    NamedKey{"EQUAL", "Equal"},
    NamedKey{"=", "Equal"},
    NamedKey{"PERIOD", "Period"},
    NamedKey{".", "Period"},
    NamedKey{"COMMA", "Comma"},
    NamedKey{",", "Comma"},
    NamedKey{"QUOTE", "Quote"},
    NamedKey{"'", "Quote"},
    NamedKey{"SLASH", "Slash"},
    NamedKey{"/", "Slash"},
    NamedKey{"BACKSLASH", "Backslash"},
    NamedKey{"\\", "Backslash"},
    NamedKey{"SEMICOLON", "Semicolon"},
    NamedKey{";", "Semicolon"},
    NamedKey{"BRACKETLEFT", "BracketLeft"},
    NamedKey{"[", "BracketLeft"},
    NamedKey{"BRACKETRIGHT", "BracketRight"},
    NamedKey{"]", "BracketRight"},
    NamedKey{"BACKQUOTE", "Backquote"},
    NamedKey{"`", "Backquote"},
};

// "F1" … "F24", without leading zeros.
bool is_function_key(std::string_view name) {
  // At most two digits get past this test, so the number cannot overflow; "F05" fails here on its
  // zero, "F25" at the range check below.
  if (name.size() < 2 || name.size() > 3 || name[0] != 'F' || name[1] == '0') {
    return false;
  }
  int number = 0;
  for (char c : name.substr(1)) {
    if (!is_digit(c)) {
      return false;
    }
    number = number * 10 + (c - '0');
  }
  return number >= 1 && number <= 24;
}

// The canonical code of a main-key token, or none for an unknown name.
std::optional<std::string> main_key_code(std::string_view token) {
  const std::string name = upper_ascii(token);
  std::string_view rest = name;
  // "KeyK" and "k" both come down to "K" and give "KeyK".
  if (rest.starts_with("KEY") && rest.size() == 4) {
    rest.remove_prefix(3);
  }
  if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z') {
    return "Key" + std::string(rest);
  }
  // Starts again from the full name: "KEY1" was cut to "1" above and would otherwise pass as
  // Digit1.
  rest = name;
  if (rest.starts_with("DIGIT") && rest.size() == 6) {
    rest.remove_prefix(5);
  }
  if (rest.size() == 1 && is_digit(rest[0])) {
    return "Digit" + std::string(rest);
  }
  // The exact length leaves names such as "NUMPADADD" to the table.
  if (name.size() == 7 && name.starts_with("NUMPAD") && is_digit(name[6])) {
    return "Numpad" + name.substr(6);
  }
  if (is_function_key(name)) {
    return name;
  }
  for (const auto& named : kNamedKeys) {
    if (named.name == name) {
      return std::string(named.code);
    }
  }
  return std::nullopt;
}

// Sets the modifier a token names; false when it names none.
bool apply_modifier(std::string_view token, Shortcut& shortcut) {
  const std::string name = upper_ascii(token);
  if (name == "ALT" || name == "OPTION") {
    shortcut.alt = true;
  } else if (name == "CTRL" || name == "CONTROL") {
    shortcut.control = true;
  } else if (name == "SHIFT") {
    shortcut.shift = true;
  } else if (name == "SUPER" || name == "CMD" || name == "COMMAND") {
    shortcut.super = true;
  } else if (name == "COMMANDORCONTROL" || name == "COMMANDORCTRL" || name == "CMDORCTRL" ||
             name == "CMDORCONTROL") {
#ifdef __APPLE__
    shortcut.super = true;
#else
    shortcut.control = true;
#endif
  } else {
    return false;
  }
  return true;
}

// Returns at least one token, even for empty text, and keeps empty ones: "Ctrl++" gives "Ctrl" and
// two empty tokens. The tokens are views into the caller's text.
std::vector<std::string_view> split_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (;;) {
    const std::size_t plus = text.find('+');
    tokens.push_back(trim(text.substr(0, plus)));
    if (plus == std::string_view::npos) {
      return tokens;
    }
    text.remove_prefix(plus + 1);
  }
}

std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

Result<Shortcut> parse_shortcut(std::string_view text) {
  if (trim(text).empty()) {
    return fail("快捷键为空");
  }
  const auto tokens = split_tokens(text);
  for (const auto token : tokens) {
    // Since every plus sign separates, a literal "+" cannot be given as a key and ends up here.
    if (token.empty()) {
      return fail("快捷键 " + quoted(text) + " 中有空的按键名");
    }
  }
  Shortcut shortcut;
  // A single token skips this loop, so a key without modifiers, such as "F5", is accepted. A
  // repeated modifier just sets its flag again.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (apply_modifier(tokens[i], shortcut)) {
      continue;
    }
    // Parsing fails either way; the lookup only picks the message, telling a second main key, as
    // in "A+B", from an unknown name.
    if (main_key_code(tokens[i])) {
      return fail("快捷键只能有一个主键，" + quoted(tokens[i]) + " 不是修饰键");
    }
    return fail("无法识别的修饰键 " + quoted(tokens[i]));
  }
  auto code = main_key_code(tokens.back());
  if (!code) {
    // A scratch value, used only to see whether the last token is a modifier: "Ctrl+Shift" then
    // reports a missing main key instead of an unknown one.
    Shortcut ignored;
    if (apply_modifier(tokens.back(), ignored)) {
      return fail("快捷键 " + quoted(text) + " 缺少主键");
    }
    return fail("无法识别的按键 " + quoted(tokens.back()));
  }
  shortcut.key = std::move(*code);
  return shortcut;
}

// The order does not depend on how the text was typed: "shift+ctrl+k" comes back as
// "Control+Shift+KeyK". "CommandOrControl" comes back as the modifier it was resolved to when
// parsed.
std::string to_string(const Shortcut& shortcut) {
  std::string out;
  if (shortcut.control) {
    out += "Control+";
  }
  if (shortcut.alt) {
    out += "Alt+";
  }
  if (shortcut.shift) {
    out += "Shift+";
  }
  if (shortcut.super) {
    out += "Super+";
  }
  return out + shortcut.key;
}

}  // namespace shiye
