#include "images/recognized_text.h"

#include <cstddef>
#include <vector>

#include "util/text.h"

namespace shiye {
namespace {

// The code point starting `bytes`, or U+FFFD for a malformed sequence (which
// never counts as CJK).
char32_t code_point(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes.front());
  if (lead < 0x80) {
    return lead;
  }
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || bytes.size() < length) {
    return 0xFFFD;
  }
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    value = (value << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
  }
  return value;
}

bool is_blank(std::string_view c) {
  return c == " " || c == "\t" || c == "\xC2\xA0" || c == "\xE3\x80\x80";
}

// One line: trimmed, blanks between two CJK characters removed.
std::string tidy_line(std::string_view line) {
  const std::vector<std::string_view> chars = split_chars(trim(line));
  std::string out;
  out.reserve(line.size());
  for (std::size_t k = 0; k < chars.size(); ++k) {
    if (!is_blank(chars[k])) {
      out += chars[k];
      continue;
    }
    std::size_t next = k;
    while (next < chars.size() && is_blank(chars[next])) {
      ++next;
    }
    const bool between_cjk = k > 0 && next < chars.size() && is_cjk(code_point(chars[k - 1])) &&
                             is_cjk(code_point(chars[next]));
    if (!between_cjk) {
      out += ' ';
    }
    k = next - 1;
  }
  return out;
}

}  // namespace

bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||  // radicals
         (c >= 0x3000 && c <= 0x303F) ||  // CJK symbols and punctuation
         (c >= 0x3040 && c <= 0x30FF) ||  // kana
         (c >= 0x3100 && c <= 0x31FF) ||  // bopomofo, kana extensions
         (c >= 0x3400 && c <= 0x4DBF) ||  // extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||  // compatibility forms
         (c >= 0xFF00 && c <= 0xFFEF) ||  // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // supplementary ideographs
}

std::string tidy_recognized_text(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = tidy_line(text.substr(0, end));
    if (!line.empty()) {
      if (!out.empty()) {
        out += '\n';
      }
      out += line;
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return out;
}

}  // namespace shiye
