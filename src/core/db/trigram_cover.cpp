/*
 * Builds a full-text query from three-character phrases with their offsets, falling back to the
 * whole text as one phrase at offset 0.
 */
#include "db/trigram_cover.h"

#include <algorithm>
#include <cstddef>

#include "db/entry_lookup.h"
#include "util/text.h"

namespace shiye::db {

TrigramCover trigram_cover(std::string_view text) {
  const std::vector<std::string_view> chars = split_chars(text);
  const bool plain = is_valid_utf8(text) && text.find('\0') == std::string_view::npos;
  if (!plain || chars.size() < 3) {
    return {quoted_phrase(text), {0}};
  }
  const int last = static_cast<int>(chars.size()) - 3;
  TrigramCover cover;
  // For eight characters last is 5, so the offsets are 0, 3 and 5: capping the step makes the
  // final phrase overlap rather than run past the end.
  for (int at = 0;; at = std::min(at + 3, last)) {
    const auto from = static_cast<std::size_t>(at);
    const std::size_t bytes = static_cast<std::size_t>(chars[from + 2].data() +
                                                       chars[from + 2].size() - chars[from].data());
    if (!cover.offsets.empty()) {
      cover.expression += " AND ";
    }
    cover.expression += quoted_phrase(std::string_view(chars[from].data(), bytes));
    cover.offsets.push_back(at);
    if (at == last) {
      return cover;
    }
  }
}

}  // namespace shiye::db
