#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>

#include "db/bm25.h"
#include "db/connection.h"
#include "db/trigram_cover.h"
#include "util/result.h"

namespace shiye::db {

// Registers the auxiliary function a collecting pass runs; every connection
// that ranks full-text matches needs it.
Status register_ranking_function(sqlite3* db);

// Rowids of the index, both ends included; no end, no bound there.
struct RowidRange {
  std::optional<std::int64_t> first;
  std::optional<std::int64_t> last;
};

// One pass over the rows of `range` that hold the cover's text: what BM25
// needs of the rows that can be among the best `limit`, collected by the
// auxiliary function as the index hands them over.
Result<PhraseMatch> collect_phrase_match(Connection& conn, const TrigramCover& cover,
                                         std::uint64_t limit, RowidRange range);

}  // namespace shiye::db
