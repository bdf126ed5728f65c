#pragma once

#include <cstdint>
#include <vector>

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
  int passes = 1;  // 2 when the index was passed in two halves at once
};

// The term-frequency factor of bm25() for a row with `instances` of the
// phrase in `tokens` tokens: the part of its score that does not depend on
// the IDF, with FTS5's operations in FTS5's order. The score is
// `idf * factor`, so this double is the very one bm25() multiplies.
double bm25_tf_factor(double instances, double tokens, double avgdl);

// The best `limit` rows of a match (collected for at least that limit) by
// bm25() with its default weights: the same rank values, bit for bit, and the
// same order as SQLite's `ORDER BY bm25(entries_fts) LIMIT n`, equal ranks in
// the index's order.
std::vector<RankedRow> best_by_bm25(const PhraseMatch& match, std::uint64_t limit);

}  // namespace shiye::db
