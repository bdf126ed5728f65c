/*
 * Walks UTF-8 text through one decoder, decode_at, which reports a code point and its length;
 * trimming, splitting, counting and clipping advance by that length. A malformed sequence consumes
 * a single byte, so the loops still move forward on broken input. Escaping and control-character
 * removal look at single bytes instead, because what they search for is ASCII. The views returned
 * by trim and the split functions point into the caller's text, which must outlive them.
 */
#include "util/text.h"

#include <cstdint>

namespace shiye {
namespace {

// Decodes one UTF-8 sequence at text[pos]. Returns the code point and sets
// len; a malformed sequence yields U+FFFD with len 1.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  // Smallest code point that needs a sequence of this length; anything below it is an overlong
  // form.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    len = 1;
    return 0xFFFD;
  }
  // The last byte needed is at pos + need. With E2 82 at the end of the text, need is 2 but only
  // one byte follows, so the lead byte alone is reported as malformed.
  if (pos + need >= text.size()) {
    len = 1;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 would decode to 0, below the minimum of 0x80, and is refused, as are surrogates and
  // values past U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return 0xFFFD;
  }
  len = need + 1;
  return cp;
}

bool is_malformed_at(std::string_view text, std::size_t pos) {
  std::size_t len = 0;
  // A U+FFFD really present in the text decodes with len 3, so the length tells it from a
  // malformed byte.
  return decode_at(text, pos, len) == 0xFFFD && len == 1 &&
         static_cast<unsigned char>(text[pos]) >= 0x80;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, start, len);
    if (!is_unicode_whitespace(c)) {
      break;
    }
    start += len;
  }
  // Walk back from the end one character at a time, so that a long text
  // costs only what its trailing white space costs.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t lead = end - 1;
    // Steps back over at most three continuation bytes, the most a character can have, to reach
    // its lead byte.
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) {
      --lead;
    }
    std::size_t len = 0;
    const char32_t c = decode_at(text, lead, len);
    // For a blank followed by a stray 0x80, lead lands on the blank, whose len of 1 does not reach
    // end; the stray byte therefore stays, and so does the blank before it.
    if (lead + len != end || !is_unicode_whitespace(c)) {
      break;  // a malformed tail byte or a visible character
    }
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string trimmed(std::string_view text) {
  return std::string(trim(text));
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // npos means that no piece is open, so a run of blanks closes a piece only once.
  std::size_t piece_start = std::string_view::npos;
  while (pos < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, pos, len);
    if (is_unicode_whitespace(c)) {
      if (piece_start != std::string_view::npos) {
        pieces.push_back(text.substr(piece_start, pos - piece_start));
        piece_start = std::string_view::npos;
      }
    } else if (piece_start == std::string_view::npos) {
      piece_start = pos;
    }
    pos += len;
  }
  if (piece_start != std::string_view::npos) {
    pieces.push_back(text.substr(piece_start));
  }
  return pieces;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    std::size_t len = 0;
    decode_at(text, pos, len);
    pos += len;
  }
  return count;
}

std::vector<std::string_view> split_chars(std::string_view text) {
  std::vector<std::string_view> chars;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 0;
    decode_at(text, pos, len);
    chars.push_back(text.substr(pos, len));
    pos += len;
  }
  return chars;
}

std::string clip(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < text.size() && count < n) {
    std::size_t len = 0;
    decode_at(text, pos, len);
    pos += len;
    ++count;
  }
  // Text of n characters or fewer comes back whole. "abc" with n = 2 stops at pos 2 and becomes
  // "ab…"; with n = 0 any non-empty text becomes "…" alone.
  if (pos >= text.size()) {
    return std::string(text);
  }
  std::string out(text.substr(0, pos));
  out += "\xE2\x80\xA6";
  return out;
}

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  // Bytes of multi-byte characters are all 0x80 or above, so none can be taken for one of these
  // three.
  for (const char c : text) {
    if (c == '\\' || c == '%' || c == '_') {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy the longest valid run, then replace one malformed byte.
    std::size_t end = pos;
    while (end < bytes.size()) {
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(bytes[end]);
      if (b >= 0x80) {
        len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // The check sees exactly the bytes this lead byte asks for. In "a" E2 82 the sequence is
        // cut short, so E2 is replaced, then 82 on its own: the result is "a" and two U+FFFD.
        if (len == 0 || end + len > bytes.size() || !is_valid_utf8(bytes.substr(end, len))) {
          break;
        }
      }
      end += len;
    }
    out.append(bytes.substr(pos, end - pos));
    if (end < bytes.size()) {
      out.append(kReplacementCharacter);
      ++end;
    }
    pos = end;
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_malformed_at(text, pos)) {
      return false;
    }
    std::size_t len = 0;
    decode_at(text, pos, len);
    pos += len;
  }
  return true;
}

std::string without_control_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // As a signed char, a byte from 0x80 up would be negative and be dropped below; unsigned, it
    // passes and multi-byte characters stay whole.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    }
  }
  return out;
}

}  // namespace shiye
