#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/search_snapshot.h"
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
  int passes = 1;  // 2 when the index was passed in two halves at once
};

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
TrigramCover trigram_cover(std::string_view text);

// Registers the auxiliary function the pass runs; every connection that
// ranks full-text matches needs it.
Status register_ranking_function(sqlite3* db);

// The rows of entries_fts holding `text` (what the phrase of its characters
// matches) that can be among the best `limit`, in one pass over the index.
// Given a helper (a second connection to the same journal, free for this
// call), a large index is passed in two halves at once, the upper one on
// another thread, both on the same snapshot; when a commit comes between
// their starts, or the connection is inside a transaction, in one pass.
Result<PhraseMatch> match_text(Connection& conn, std::string_view text, std::uint64_t limit,
                               Connection* helper = nullptr);
// The same inside a search's snapshot, whose helper it may join.
Result<PhraseMatch> match_text(SearchSnapshot& snapshot, std::string_view text,
                               std::uint64_t limit);

// The best `limit` rows of a match (collected for at least that limit) by
// bm25() with its default weights: the same rank values, bit for bit, and the
// same order as SQLite's `ORDER BY bm25(entries_fts) LIMIT n`, equal ranks in
// the index's order.
std::vector<RankedRow> best_by_bm25(const PhraseMatch& match, std::uint64_t limit);

}  // namespace shiye::db
