#pragma once

#include <cstddef>
#include <string_view>

namespace shiye {

// A count of the tokens a text takes that errs on the large side for every
// common tokenizer: each CJK character (ideographs, kana, hangul, their
// punctuation and full-width forms) one token, everything else one token per
// three bytes, rounded up. Measuring beats guessing, but no tokenizer of the
// model is at hand, so the estimate must never be short.
std::size_t estimate_tokens(std::string_view text);

// What a request may spend on its messages: the context less the reply's
// reserve and the framing of the chat format.
struct PromptBudget {
  std::size_t context = 0;
  std::size_t reply_reserve = 0;

  // Tokens left for the system and user texts.
  std::size_t for_messages() const;
  // Whether these two messages fit.
  bool fits(std::string_view system, std::string_view user) const;
};

// The chat format's own tokens around two messages (roles, separators).
inline constexpr std::size_t kMessageFramingTokens = 16;

// A budget whose reply reserve is a quarter of the context, at most 4096
// tokens: room for a report or an answer, most of the context for the
// prompt.
PromptBudget budget_for_context(std::size_t context_tokens);

// The longest prefix of `text` (whole UTF-8 characters) estimated at no more
// than `tokens`.
std::string_view prefix_within_tokens(std::string_view text, std::size_t tokens);

}  // namespace shiye
