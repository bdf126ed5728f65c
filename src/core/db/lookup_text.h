#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shiye::db {

// How the lookup structures read text, so that they find exactly what the
// LIKE patterns of the store find: characters decoded the way SQLite's LIKE
// decodes them, ASCII letters folded to lower case and nothing else folded,
// and the text ending at its first NUL byte (LIKE stops there too).

struct DecodedChar {
  std::uint32_t code = 0;
  std::size_t begin = 0;  // byte offsets in the text
  std::size_t end = 0;
};

// Calls `visit` with each character of a text as LIKE sees them, in order.
template <class Visit>
void for_each_like_char(std::string_view text, Visit&& visit);

// The characters of a text as LIKE sees them.
std::vector<DecodedChar> like_chars(std::string_view text);

// A pair of adjacent characters is indexed when at least one of them is not
// ASCII: the short words that need an index are Chinese, while two ASCII
// letters are common enough for the newest-first scan to stop early.
bool is_indexed_pair(std::uint32_t first, std::uint32_t second);

// The token of a pair: both characters with ASCII letters in lower case,
// encoded canonically, so that characters LIKE takes as equal give equal
// tokens.
std::string pair_token(std::uint32_t first, std::uint32_t second);

// True when the character might be folded to another by the full-text
// index's Unicode case folding, where LIKE would keep it apart. Errs on the
// side of true: only blocks known to have no case (CJK, kana, Hangul,
// punctuation, symbols, emoji, ...) are ruled out.
bool may_fold(std::uint32_t code);

// Why the full-text index and LIKE may disagree about a text, as bit flags.
// kMalformed: bytes that are not UTF-8, which the index and LIKE may decode
// differently, so LIKE can find what the index misses. kWider: a NUL byte
// (LIKE stops there, the index does not) or a character that may fold (see
// may_fold), so the index can find what LIKE misses.
inline constexpr int kMalformed = 1;
inline constexpr int kWider = 2;
int index_disagreement(std::string_view text);

namespace detail {
// Lead-byte values of SQLite's UTF-8 reader for bytes 0xC0..0xFF.
extern const std::uint8_t kLeadBits[64];
}  // namespace detail

template <class Visit>
void for_each_like_char(std::string_view text, Visit&& visit) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size && bytes[i] != 0) {
    const std::size_t begin = i;
    std::uint32_t c = bytes[i++];
    if (c >= 0xC0) {
      c = detail::kLeadBits[c - 0xC0];
      while (i < size && (bytes[i] & 0xC0) == 0x80) {
        c = (c << 6) + (0x3F & bytes[i++]);
      }
      if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
        c = 0xFFFD;
      }
    }
    visit(DecodedChar{c, begin, i});
  }
}

}  // namespace shiye::db
