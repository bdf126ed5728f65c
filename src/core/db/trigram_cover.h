#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shiye::db {

// How a text is asked of the trigram index. The tokenizer gives every
// character position one token, the three characters from there folded one
// by one, so a text of n characters is the phrase of its n - 2 tokens, and
// matching that phrase compares the position lists of all of them. Fewer
// decide it: the tokens at 0, 3, 6, … and the last one (at n - 3) cover
// every character, and since the folding goes character by character, a
// place where each of these lies at its offset holds every token of the
// phrase there too. So the index is asked for the rows holding all of them
// (rows only, no positions compared), and the pass compares the positions
// of those few. A text the tokenizer might read otherwise (malformed UTF-8,
// a NUL, which ends its reading) is asked as the phrase itself.
struct TrigramCover {
  std::string expression;    // a MATCH expression of one phrase per token
  std::vector<int> offsets;  // of each phrase from the text's start, in tokens

  bool operator==(const TrigramCover&) const = default;
};

// The cover of `text`: every third token and the last one.
TrigramCover trigram_cover(std::string_view text);

}  // namespace shiye::db
