#pragma once

#include <string>
#include <string_view>

namespace shiye {

// Tesseract's page text as the journal keeps it: each line trimmed, blank
// lines dropped, lines joined by "\n", and the blanks the engine puts between
// Chinese characters taken out ("你 好 世 界" → "你好世界", so a search for
// the words finds them). A blank between a Chinese character and a Latin
// word stays.
std::string tidy_recognized_text(std::string_view text);

// Whether a code point is written without blanks between words: CJK
// ideographs, kana, Hangul syllables and the full-width punctuation and
// forms used with them.
bool is_cjk(char32_t c);

}  // namespace shiye
