#include "db/text_match.h"

#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "db/match_collector.h"
#include "db/rows.h"
#include "db/trigram_cover.h"

namespace shiye::db {
namespace {

// Below this many rowids between the index's first and last row, a pass is
// short and a second thread would not pay for itself.
constexpr std::uint64_t kSplitSpan = 100'000;

// Where to split the index's rowids in two, or nothing when the index is too
// small for a second thread to pay for itself.
Result<std::optional<std::int64_t>> split_point(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT (SELECT rowid FROM entries_fts ORDER BY rowid LIMIT "
                                    "1), (SELECT rowid FROM entries_fts ORDER BY rowid DESC LIMIT "
                                    "1)"));
  SHIYE_ASSIGN(const bool has_row, q.step());
  if (!has_row) {
    return std::optional<std::int64_t>();
  }
  SHIYE_ASSIGN(const auto first, q.optional_integer(0));
  SHIYE_ASSIGN(const auto last, q.optional_integer(1));
  if (!first || !last) {
    return std::optional<std::int64_t>();
  }
  // Unsigned, since the span of two rowids can exceed the largest rowid.
  const std::uint64_t span = static_cast<std::uint64_t>(*last) - static_cast<std::uint64_t>(*first);
  if (span < kSplitSpan) {
    return std::optional<std::int64_t>();
  }
  return std::optional<std::int64_t>(*first + static_cast<std::int64_t>(span / 2));
}

// The two halves' passes as one: rows in index order, matches added up.
Result<PhraseMatch> joined(PhraseMatch lower, PhraseMatch upper) {
  lower.passes = upper.passes = 2;
  if (lower.table_rows == 0) {
    return upper;  // no row in the lower half: its pass never read the counts
  }
  if (upper.table_rows != 0 &&
      (upper.table_rows != lower.table_rows || upper.table_tokens != lower.table_tokens)) {
    return fail("the two halves of the full-text pass read different journals");
  }
  lower.matched += upper.matched;
  lower.rows.insert(lower.rows.end(), upper.rows.begin(), upper.rows.end());
  return lower;
}

}  // namespace

Result<PhraseMatch> match_text(const SearchReaders& readers, std::string_view text,
                               std::uint64_t limit) {
  SHIYE_ASSIGN(SearchSnapshot snapshot, SearchSnapshot::begin(readers));
  return match_text(snapshot, text, limit);
}

Result<PhraseMatch> match_text(Connection& conn, std::string_view text, std::uint64_t limit) {
  return match_text(SearchReaders(conn), text, limit);
}

Result<PhraseMatch> match_text(SearchSnapshot& snapshot, std::string_view text,
                               std::uint64_t limit) {
  const TrigramCover cover = trigram_cover(text);
  Connection& conn = snapshot.main();
  if (!snapshot.may_join_helper()) {
    return collect_phrase_match(conn, cover, limit, {});
  }
  SHIYE_ASSIGN(const auto split, split_point(conn));
  if (!split) {
    return collect_phrase_match(conn, cover, limit, {});
  }
  Connection* const helper = snapshot.join_helper();
  if (helper == nullptr) {
    // A commit came between the two starts, or the helper could not read:
    // one pass.
    return collect_phrase_match(conn, cover, limit, {});
  }
  // The upper half on a thread of its own, the lower one here; each keeps
  // the rows that can be among the best `limit` of its half.
  Result<PhraseMatch> upper = fail("the upper half was not passed");
  std::jthread upper_pass;
  try {
    upper_pass = std::jthread([&] {
      // Nothing may leave a thread's function by unwinding.
      try {
        upper = collect_phrase_match(*helper, cover, limit, {*split + 1, std::nullopt});
      } catch (const std::exception& e) {
        upper = fail(std::string("the upper half's pass: ") + e.what());
      }
    });
  } catch (const std::system_error&) {
    return collect_phrase_match(conn, cover, limit, {});  // no thread to be had: pass alone
  }
  Result<PhraseMatch> lower = collect_phrase_match(conn, cover, limit, {std::nullopt, *split});
  upper_pass.join();
  if (!lower.ok()) {
    return lower;
  }
  if (!upper.ok()) {
    return upper;
  }
  return joined(std::move(*lower), std::move(*upper));
}

}  // namespace shiye::db
