#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// A full-text row with its rank as FTS5's bm25() gives it: lower is better.
struct RankedRow {
  std::int64_t rowid = 0;
  double rank = 0.0;

  bool operator==(const RankedRow&) const = default;
};

// A row that a one-phrase match found, with what BM25 reads of it.
struct MatchedRow {
  std::int64_t rowid = 0;
  int instances = 0;  // of the phrase, over all columns
  int tokens = 0;     // of the row, over all columns
};

// What one pass over a one-phrase match keeps: the rows that can be among
// the best `limit` (in the order the index gave them), the number of rows
// matched in all, and the whole table's row and token counts.
struct PhraseMatch {
  std::int64_t table_rows = 0;
  std::int64_t table_tokens = 0;
  std::int64_t matched = 0;
  std::vector<MatchedRow> rows;
};

// Registers the auxiliary function the pass runs; every connection that
// ranks full-text matches needs it.
Status register_ranking_function(sqlite3* db);

// The rows of entries_fts matching `phrase_expr`, a MATCH expression of
// exactly one phrase, that can be among the best `limit`, in one pass over
// the index.
Result<PhraseMatch> match_phrase(Connection& conn, const std::string& phrase_expr,
                                 std::uint64_t limit);

// The best `limit` rows of a match (collected for at least that limit) by
// bm25() with its default weights: the same rank values, bit for bit, and the
// same order as SQLite's `ORDER BY bm25(entries_fts) LIMIT n`, equal ranks in
// the index's order.
std::vector<RankedRow> best_by_bm25(const PhraseMatch& match, std::uint64_t limit);

}  // namespace shiye::db
