#include "openai/token_estimate.h"

#include <algorithm>
#include <cstdint>

namespace shiye {
namespace {

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray
// byte, which is then counted as other text).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) {
    return 1;
  }
  if (lead < 0xE0) {
    return 2;
  }
  if (lead < 0xF0) {
    return 3;
  }
  return 4;
}

bool is_cjk(std::uint32_t cp) {
  return (cp >= 0x2E80 && cp <= 0x9FFF) ||  // radicals, punctuation, kana, ideographs
         (cp >= 0xA960 && cp <= 0xA97F) ||  // hangul jamo extended
         (cp >= 0xAC00 && cp <= 0xD7FF) ||  // hangul syllables
         (cp >= 0xF900 && cp <= 0xFAFF) ||  // compatibility ideographs
         (cp >= 0xFE30 && cp <= 0xFE4F) ||  // compatibility forms
         (cp >= 0xFF00 && cp <= 0xFFEF) ||  // full-width forms
         (cp >= 0x20000 && cp <= 0x3FFFF);  // supplementary ideographs
}

// Decodes the character at `p` (of length `n`, already checked to fit).
std::uint32_t code_point(const unsigned char* p, std::size_t n) {
  switch (n) {
    case 2:
      return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    case 3:
      return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    case 4:
      return ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
             (p[3] & 0x3Fu);
    default:
      return p[0];
  }
}

// Walks the text character by character, calling `step(cjk, bytes)` until it
// returns false; returns the bytes walked.
template <class Step>
std::size_t walk(std::string_view text, Step step) {
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = sequence_length(data[i]);
    if (n > text.size() - i) {
      n = 1;
    }
    const bool cjk = n >= 3 && is_cjk(code_point(data + i, n));
    if (!step(cjk, n)) {
      break;
    }
    i += n;
  }
  return i;
}

}  // namespace

std::size_t estimate_tokens(std::string_view text) {
  std::size_t cjk_chars = 0;
  std::size_t other_bytes = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    if (data[i] < 0x80) {  // the common case, without decoding
      ++other_bytes;
      ++i;
      continue;
    }
    std::size_t n = sequence_length(data[i]);
    if (n > text.size() - i) {
      n = 1;
    }
    if (n >= 3 && is_cjk(code_point(data + i, n))) {
      ++cjk_chars;
    } else {
      other_bytes += n;
    }
    i += n;
  }
  return cjk_chars + (other_bytes + 2) / 3;
}

std::size_t PromptBudget::for_messages() const {
  const std::size_t spent = reply_reserve + kMessageFramingTokens;
  return context > spent ? context - spent : 0;
}

bool PromptBudget::fits(std::string_view system, std::string_view user) const {
  return estimate_tokens(system) + estimate_tokens(user) <= for_messages();
}

PromptBudget budget_for_context(std::size_t context_tokens) {
  return PromptBudget{context_tokens, std::min<std::size_t>(context_tokens / 4, 4096)};
}

std::string_view prefix_within_tokens(std::string_view text, std::size_t tokens) {
  std::size_t cjk_chars = 0;
  std::size_t other_bytes = 0;
  const std::size_t end = walk(text, [&](bool cjk, std::size_t n) {
    const std::size_t next_cjk = cjk_chars + (cjk ? 1 : 0);
    const std::size_t next_other = other_bytes + (cjk ? 0 : n);
    if (next_cjk + (next_other + 2) / 3 > tokens) {
      return false;
    }
    cjk_chars = next_cjk;
    other_bytes = next_other;
    return true;
  });
  return text.substr(0, end);
}

}  // namespace shiye
