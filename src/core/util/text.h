#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shiye {

// Unicode white space as the journal understands it (the Unicode White_Space
// property), for code points decoded from UTF-8.
bool is_unicode_whitespace(char32_t c);

// Removes Unicode white space at both ends. Bytes that are not valid UTF-8
// count as ordinary characters.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);

// Splits at runs of Unicode white space; empty pieces are not returned.
std::vector<std::string_view> split_whitespace(std::string_view text);

// Number of characters (Unicode scalar values); a malformed byte counts as one.
std::size_t char_count(std::string_view text);

// Each character as its own view; a malformed byte is a character of its own.
std::vector<std::string_view> split_chars(std::string_view text);

// The first n characters followed by "…" when the text has more than n.
std::string clip(std::string_view text, std::size_t n);

// Backslash-escapes "\", "%" and "_" for a LIKE pattern used with ESCAPE '\'.
std::string escape_like(std::string_view text);

// Text for one log line or a short excerpt: line breaks and tabs become a
// blank, other C0 control characters and DEL are dropped (an excerpt of an
// outside reply could otherwise move the terminal's cursor or forge lines).
std::string without_control_chars(std::string_view text);

// True when the bytes form well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// U+FFFD, what stands in for bytes that are not UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace shiye
