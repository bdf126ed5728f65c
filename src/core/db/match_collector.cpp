#include "db/match_collector.h"

#include <algorithm>
#include <functional>
#include <new>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include "db/fts5.h"
#include "db/rows.h"

namespace shiye::db {
namespace {

constexpr const char* kCollectFunction = "shiye_collect_match";
// The type name under which the statement hands its Collector to the
// function; SQLite gives the pointer only to a reader asking for this name.
constexpr const char* kCollectorType = "shiye_match_collector";

// Where one phrase's position list has got to in the current row.
struct PhraseCursor {
  Fts5PhraseIter it{};
  int column = -1;  // -1 once the list is done
  int offset = 0;

  bool before(int other_column, int other_offset) const {
    return column < other_column || (column == other_column && offset < other_offset);
  }
};

// The pass's state. The IDF is known only at the end (it needs the number
// of matches), but it multiplies every row's factor alike, so the rows with
// the best `limit` factors seen so far bound the result while the pass
// runs: a later row whose factor can be no higher than the lowest of them
// can never be among the best (equal ranks go to the earlier rows), and is
// not kept. Its length (a lookup in the document-size table, the pass's
// largest cost) is not even read when a bound from its instances' positions
// already rules it out.
struct Collector {
  std::uint64_t limit = 0;
  double avgdl = 0.0;
  std::vector<int> offsets;  // the trigram cover's
  int text_tokens = 0;       // of the whole text, from the cover's first token
  std::int64_t rows_seen = 0;
  PhraseMatch match;
  // The best factors among the kept rows, at most `limit`, lowest on top.
  std::priority_queue<double, std::vector<double>, std::greater<>> best;
  // Scratch for the current row.
  std::vector<PhraseCursor> cursors;
  std::vector<int> column_ends;  // per column, the end of the last instance

  bool full() const { return best.size() >= limit; }
  // False when a row with this factor can no longer be among the best.
  bool can_enter(double factor) const {
    if (!full()) {
      return true;
    }
    return limit > 0 && factor > best.top();
  }
  void enter(double factor) {
    best.push(factor);
    if (best.size() > limit) {
      best.pop();
    }
  }
};

// What stays the same for every row of the statement.
int read_statement_constants(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& collector) {
  const auto last_phrase = static_cast<int>(collector.offsets.size()) - 1;
  collector.text_tokens = collector.offsets.back() + api->xPhraseSize(fts, last_phrase);
  collector.column_ends.assign(static_cast<std::size_t>(api->xColumnCount(fts)), 0);
  collector.cursors.resize(collector.offsets.size());
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) {
    rc = api->xColumnTotalSize(fts, -1, &tokens);
  }
  collector.match.table_rows = rows;
  collector.match.table_tokens = tokens;
  collector.avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  return rc;
}

// The places in the current row where every phrase of the cover lies at its
// offset: the text's instances, as the phrase match would count them. Also
// notes, per column, where the last one ends.
int count_instances(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& collector,
                    int& instances) {
  const std::vector<int>& offsets = collector.offsets;
  const std::size_t phrases = offsets.size();
  std::fill(collector.column_ends.begin(), collector.column_ends.end(), 0);
  for (std::size_t i = 0; i < phrases; ++i) {
    PhraseCursor& c = collector.cursors[i];
    if (const int rc = api->xPhraseFirst(fts, static_cast<int>(i), &c.it, &c.column, &c.offset);
        rc != SQLITE_OK) {
      return rc;
    }
  }
  instances = 0;
  PhraseCursor& first = collector.cursors[0];
  for (; first.column >= 0; api->xPhraseNext(fts, &first.it, &first.column, &first.offset)) {
    bool all_there = true;
    for (std::size_t i = 1; i < phrases && all_there; ++i) {
      PhraseCursor& c = collector.cursors[i];
      const int wanted = first.offset + offsets[i];
      while (c.column >= 0 && c.before(first.column, wanted)) {
        api->xPhraseNext(fts, &c.it, &c.column, &c.offset);
      }
      if (c.column < 0) {
        return SQLITE_OK;  // nothing later can be complete
      }
      all_there = c.column == first.column && c.offset == wanted;
    }
    if (all_there) {
      ++instances;
      int& end = collector.column_ends[static_cast<std::size_t>(first.column)];
      end = std::max(end, first.offset + collector.text_tokens);
    }
  }
  return SQLITE_OK;
}

// Counts the current row when it holds the text and keeps it when it can
// still be among the best.
int consider_row(const Fts5ExtensionApi* api, Fts5Context* fts, Collector& collector) {
  MatchedRow row;
  if (const int rc = count_instances(api, fts, collector, row.instances); rc != SQLITE_OK) {
    return rc;
  }
  if (row.instances == 0) {
    return SQLITE_OK;  // the cover's tokens, but not in their places
  }
  ++collector.match.matched;
  // bm25() sums a weight of 1.0 per instance: exactly the instance count.
  const auto f = static_cast<double>(row.instances);
  if (collector.full()) {
    // The fewest tokens the row can have: in each column, at least up to
    // the end of its last instance. The factor falls as the length grows,
    // in floating point too.
    const int least =
        std::accumulate(collector.column_ends.begin(), collector.column_ends.end(), 0);
    if (!collector.can_enter(bm25_tf_factor(f, static_cast<double>(least), collector.avgdl))) {
      return SQLITE_OK;
    }
  }
  if (const int rc = api->xColumnSize(fts, -1, &row.tokens); rc != SQLITE_OK) {
    return rc;
  }
  const double factor = bm25_tf_factor(f, static_cast<double>(row.tokens), collector.avgdl);
  if (!collector.can_enter(factor)) {
    return SQLITE_OK;
  }
  collector.enter(factor);
  row.rowid = api->xRowid(fts);
  collector.match.rows.push_back(row);
  return SQLITE_OK;
}

// Called for every row holding the cover's tokens; bm25() would first count
// the phrase's rows with a second pass of its own (for the IDF), but for one
// phrase that count is the number of rows this pass finds holding it.
void collect_match(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  auto* collector =
      argc == 1 ? static_cast<Collector*>(sqlite3_value_pointer(argv[0], kCollectorType)) : nullptr;
  if (collector == nullptr) {
    sqlite3_result_error(ctx, "shiye_collect_match needs the statement's collector", -1);
    return;
  }
  if (static_cast<std::size_t>(api->xPhraseCount(fts)) != collector->offsets.size()) {
    sqlite3_result_error(ctx, "shiye_collect_match: not the collector's expression", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (collector->rows_seen++ == 0) {
    rc = read_statement_constants(api, fts, *collector);
  }
  // SQLite's frames sit between here and the caller: nothing may unwind
  // through them.
  try {
    if (rc == SQLITE_OK) {
      rc = consider_row(api, fts, *collector);
    }
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, 1);
}

}  // namespace

Status register_ranking_function(sqlite3* db) {
  SHIYE_ASSIGN(auto api, fts5_api_of(db));
  if (api->xCreateFunction(api, kCollectFunction, nullptr, collect_match, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return {};
}

Result<PhraseMatch> collect_phrase_match(Connection& conn, const TrigramCover& cover,
                                         std::uint64_t limit, RowidRange range) {
  Collector collector;
  collector.limit = limit;
  collector.offsets = cover.offsets;
  std::int64_t counted = 0;
  {
    // The function in the WHERE clause runs once per row holding the
    // cover's tokens and always holds, so the statement returns one row (the
    // count) instead of one per row. The index seeks to the range's start.
    // A bound only where the range has one: the pass is slower with any.
    std::string sql = "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH ?1";
    sql += range.first ? " AND rowid >= ?3" : "";
    sql += range.last ? " AND rowid <= ?4" : "";
    sql += " AND shiye_collect_match(entries_fts, ?2)";
    SHIYE_ASSIGN(auto q, conn.prepare(sql));
    q.bind(1, cover.expression).bind_pointer(2, &collector, kCollectorType);
    if (range.first) {
      q.bind(3, *range.first);
    }
    if (range.last) {
      q.bind(4, *range.last);
    }
    SHIYE_ASSIGN(counted,
                 require_one<std::int64_t>(q, [](const Query& r) { return r.integer(0); }));
  }
  if (counted != collector.rows_seen) {
    return fail("the full-text pass saw " + std::to_string(collector.rows_seen) + " of " +
                std::to_string(counted) + " matches");
  }
  return std::move(collector.match);
}

}  // namespace shiye::db
