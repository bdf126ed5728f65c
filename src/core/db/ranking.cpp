#include "db/ranking.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>

#include "db/fts5.h"
#include "db/rows.h"

namespace shiye::db {
namespace {

constexpr const char* kCollectFunction = "shiye_collect_match";
// The type name under which the statement hands its PhraseMatch to the
// function; SQLite gives the pointer only to a reader asking for this name.
constexpr const char* kPhraseMatchType = "shiye_phrase_match";

// Called for every matching row. The built-in bm25() first counts the
// phrase's rows with a second pass of its own (for the IDF); for one phrase
// that count is the number of rows this pass sees, so the rows are kept and
// scored afterwards instead.
void collect_match(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                   sqlite3_value** argv) {
  auto* match = argc == 1
                    ? static_cast<PhraseMatch*>(sqlite3_value_pointer(argv[0], kPhraseMatchType))
                    : nullptr;
  if (match == nullptr) {
    sqlite3_result_error(ctx, "shiye_collect_match needs the statement's collector", -1);
    return;
  }
  if (api->xPhraseCount(fts) != 1) {
    sqlite3_result_error(ctx, "shiye_collect_match ranks one phrase only", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (match->rows.empty()) {
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    rc = api->xRowCount(fts, &rows);
    if (rc == SQLITE_OK) {
      rc = api->xColumnTotalSize(fts, -1, &tokens);
    }
    match->table_rows = rows;
    match->table_tokens = tokens;
  }
  MatchedRow row;
  row.rowid = api->xRowid(fts);
  if (rc == SQLITE_OK) {
    rc = api->xInstCount(fts, &row.instances);
  }
  if (rc == SQLITE_OK) {
    rc = api->xColumnSize(fts, -1, &row.tokens);
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  // SQLite's frames sit between here and the caller: nothing may unwind
  // through them.
  try {
    match->rows.push_back(row);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  sqlite3_result_int(ctx, 1);
}

}  // namespace

Status register_ranking_function(sqlite3* db) {
  SHIYE_ASSIGN(fts5_api * api, fts5_api_of(db));
  if (api->xCreateFunction(api, kCollectFunction, nullptr, collect_match, nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  return {};
}

Result<PhraseMatch> match_phrase(Connection& conn, const std::string& phrase_expr) {
  PhraseMatch match;
  std::int64_t counted = 0;
  {
    // The function in the WHERE clause runs once per match and always holds,
    // so the statement returns one row (the count) instead of one per match.
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT count(*) FROM entries_fts WHERE entries_fts MATCH "
                                      "?1 AND shiye_collect_match(entries_fts, ?2)"));
    q.bind(1, phrase_expr).bind_pointer(2, &match, kPhraseMatchType);
    SHIYE_ASSIGN(counted,
                 require_one<std::int64_t>(q, [](const Query& r) { return r.integer(0); }));
  }
  if (counted != static_cast<std::int64_t>(match.rows.size())) {
    return fail("the full-text pass collected " + std::to_string(match.rows.size()) + " of " +
                std::to_string(counted) + " matches");
  }
  return match;
}

std::vector<RankedRow> best_by_bm25(const PhraseMatch& match, std::uint64_t limit) {
  if (match.rows.empty() || limit == 0) {
    return {};
  }
  // FTS5's constants and its arithmetic, operation for operation and in the
  // same types, so that every rank is the very double bm25() returns.
  constexpr double k1 = 1.2;
  constexpr double b = 0.75;
  const double avgdl =
      static_cast<double>(match.table_tokens) / static_cast<double>(match.table_rows);
  const auto hits = static_cast<std::int64_t>(match.rows.size());
  double idf = std::log((static_cast<double>(match.table_rows - hits) + 0.5) /
                        (static_cast<double>(hits) + 0.5));
  // A phrase in half the rows or more would weigh nothing, or less.
  if (idf <= 0.0) {
    idf = 1e-6;
  }
  std::vector<double> ranks;
  ranks.reserve(match.rows.size());
  for (const MatchedRow& row : match.rows) {
    // bm25() sums weights of 1.0 per instance: exactly the instance count.
    const auto f = static_cast<double>(row.instances);
    const auto d = static_cast<double>(row.tokens);
    double score = 0.0;
    score += idf * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * d / avgdl)));
    ranks.push_back(-1.0 * score);
  }
  // SQLite's top-N sorter keeps equal ranks in the order the rows came.
  std::vector<std::size_t> order(ranks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, order.size()));
  std::partial_sort(order.begin(), order.begin() + kept, order.end(),
                    [&ranks](std::size_t x, std::size_t y) {
                      return ranks[x] < ranks[y] || (ranks[x] == ranks[y] && x < y);
                    });
  std::vector<RankedRow> best;
  best.reserve(static_cast<std::size_t>(kept));
  for (auto it = order.begin(); it != order.begin() + kept; ++it) {
    best.push_back({match.rows[*it].rowid, ranks[*it]});
  }
  return best;
}

}  // namespace shiye::db
