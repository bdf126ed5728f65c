#pragma once

#include <cstdint>
#include <string_view>

#include "db/bm25.h"
#include "db/connection.h"
#include "db/search_readers.h"
#include "db/search_snapshot.h"
#include "util/result.h"

namespace shiye::db {

// The rows of entries_fts holding `text` (what the phrase of its characters
// matches) that can be among the best `limit`, in one pass over the index.
// When the readers have a helper, a large index is passed in two halves at
// once, the upper one on another thread, both on the same snapshot; when a
// commit comes between their starts, or the main connection is inside a
// transaction, in one pass.
Result<PhraseMatch> match_text(const SearchReaders& readers, std::string_view text,
                               std::uint64_t limit);
// The same on `conn` alone, in one pass.
Result<PhraseMatch> match_text(Connection& conn, std::string_view text, std::uint64_t limit);
// The same inside a search's snapshot, whose helper it may join.
Result<PhraseMatch> match_text(SearchSnapshot& snapshot, std::string_view text,
                               std::uint64_t limit);

}  // namespace shiye::db
