#include "db/bm25.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace shiye::db {
namespace {

// FTS5's bm25() constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

}  // namespace

double bm25_tf_factor(double instances, double tokens, double avgdl) {
  return (instances * (kK1 + 1.0)) / (instances + kK1 * (1 - kB + kB * tokens / avgdl));
}

std::vector<RankedRow> best_by_bm25(const PhraseMatch& match, std::uint64_t limit) {
  if (match.rows.empty() || limit == 0) {
    return {};
  }
  // FTS5's arithmetic, operation for operation and in the same types, so
  // that every rank is the very double bm25() returns.
  const double avgdl =
      static_cast<double>(match.table_tokens) / static_cast<double>(match.table_rows);
  double idf = std::log((static_cast<double>(match.table_rows - match.matched) + 0.5) /
                        (static_cast<double>(match.matched) + 0.5));
  // A phrase in half the rows or more would weigh nothing, or less.
  if (idf <= 0.0) {
    idf = 1e-6;
  }
  std::vector<double> ranks;
  ranks.reserve(match.rows.size());
  for (const MatchedRow& row : match.rows) {
    double score = 0.0;
    score += idf * bm25_tf_factor(static_cast<double>(row.instances),
                                  static_cast<double>(row.tokens), avgdl);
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
