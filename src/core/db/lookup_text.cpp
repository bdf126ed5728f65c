#include "db/lookup_text.h"

#include <array>
#include <vector>

#include "util/text.h"

namespace shiye::db {

namespace detail {
const std::uint8_t kLeadBits[64] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03, 0x00, 0x01, 0x00, 0x00,
};
}  // namespace detail

namespace {

std::uint32_t fold_ascii(std::uint32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

void append_code(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x110000) {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Only malformed input decodes this high; any fixed spelling will do.
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('\x7f');
    for (int shift = 28; shift >= 0; shift -= 4) {
      out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
}

struct Range {
  std::uint32_t first;
  std::uint32_t last;
};

// Blocks without upper and lower case.
constexpr std::array<Range, 27> kCaseless = {{
    {0x2000, 0x206F},    // general punctuation, spaces, joiners
    {0x20A0, 0x20CF},    // currency
    {0x2190, 0x23FF},    // arrows, mathematical operators, technical
    {0x2500, 0x27BF},    // box drawing, shapes, symbols, dingbats
    {0x2800, 0x28FF},    // braille
    {0x2E80, 0x2FDF},    // CJK radicals
    {0x2FF0, 0x303F},    // ideographic description, CJK punctuation
    {0x3040, 0x30FF},    // kana
    {0x3100, 0x31FF},    // bopomofo, jamo, kanbun, strokes
    {0x3200, 0x33FF},    // enclosed CJK, CJK compatibility
    {0x3400, 0x4DBF},    // CJK extension A
    {0x4DC0, 0x4DFF},    // hexagrams
    {0x4E00, 0x9FFF},    // CJK ideographs
    {0xA000, 0xA4CF},    // Yi
    {0xAC00, 0xD7AF},    // Hangul syllables
    {0xF900, 0xFAFF},    // CJK compatibility ideographs
    {0xFE00, 0xFE1F},    // variation selectors, vertical forms
    {0xFE30, 0xFE6F},    // CJK compatibility and small forms
    {0xFF01, 0xFF20},    // fullwidth punctuation and digits
    {0xFF3B, 0xFF40},    // fullwidth punctuation
    {0xFF5B, 0xFFEF},    // fullwidth punctuation, halfwidth kana and Hangul
    {0x1F000, 0x1F0FF},  // game symbols
    {0x1F100, 0x1F1FF},  // enclosed alphanumerics (no case mappings)
    {0x1F200, 0x1FAFF},  // emoji and pictographs
    {0x20000, 0x3FFFF},  // CJK extensions B and later
    {0xE0000, 0xE007F},  // tags
    {0xE0100, 0xE01EF},  // variation selectors
}};

}  // namespace

std::vector<DecodedChar> like_chars(std::string_view text) {
  std::vector<DecodedChar> chars;
  for_each_like_char(text, [&](const DecodedChar& c) { chars.push_back(c); });
  return chars;
}

bool is_indexed_pair(std::uint32_t first, std::uint32_t second) {
  return first >= 0x80 || second >= 0x80;
}

std::string pair_token(std::uint32_t first, std::uint32_t second) {
  std::string token;
  append_code(token, fold_ascii(first));
  append_code(token, fold_ascii(second));
  return token;
}

bool may_fold(std::uint32_t code) {
  if (code < 0x80) {
    return false;
  }
  for (const Range& range : kCaseless) {
    if (code < range.first) {
      return true;  // the ranges are in order
    }
    if (code <= range.last) {
      return false;
    }
  }
  return true;
}

int index_disagreement(std::string_view text) {
  int flags = is_valid_utf8(text) ? 0 : kMalformed;
  if (text.find('\0') != std::string_view::npos) {
    flags |= kWider;
  }
  // Only what LIKE sees can fold its way into a match (past a NUL there is
  // no LIKE match anyway, and that case is flagged above). Plain ASCII, the
  // common case, is passed over without decoding.
  bool folds = false;
  for_each_like_char(text, [&](const DecodedChar& c) { folds = folds || may_fold(c.code); });
  if (folds) {
    flags |= kWider;
  }
  return flags;
}

}  // namespace shiye::db
