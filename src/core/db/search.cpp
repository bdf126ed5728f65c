/*
 * Answers a search over entries and summaries by joining two sources: full-text index hits ranked
 * by bm25, then LIKE matches that fill what is left of the limit. A blank query skips both and
 * lists the newest entries and summaries. Index hits lack source, time, pin and image, so they are
 * completed from the entries table before they are merged or returned. The LIKE part goes through
 * the lookup indexes when they can answer and otherwise scans newest-first. A snapshot is begun
 * before the first read and held until the result is built, so that ranking, text and completion
 * agree.
 */
#include "db/search.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "db/bm25.h"
#include "db/entries.h"
#include "db/entry_lookup.h"
#include "db/lookups.h"
#include "db/search_snapshot.h"
#include "db/text_match.h"
#include "util/text.h"

namespace shiye::db {
namespace {

// Limits beyond SQLite's integer range mean "everything".
std::int64_t sql_limit(std::uint64_t limit) {
  // Clamping before the cast keeps the bound value from turning negative: 2^64 - 1 becomes 2^63 -
  // 1.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Returns 0 for text that is not wholly a decimal number with an optional sign, so "", "-", "12a"
// and values out of range all give 0. A caller cannot tell these from a real "0".
std::int64_t parse_id(std::string_view text) {
  if (text.empty()) {
    return 0;
  }
  std::size_t pos = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (pos == text.size()) {
    return 0;
  }
  const bool negative = text[0] == '-';
  std::int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (!is_digit(text[pos])) {
      return 0;
    }
    const int digit = text[pos] - '0';
    // Tests for overflow before multiplying, since signed overflow is undefined. With
    // 922337203685477580 read so far, a 7 still fits and gives the largest 64-bit value, while an
    // 8 gives 0. The lowest negative value is therefore refused too.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return 0;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

// Returns a reference to one of its arguments, so they must outlive its use. When all three are
// empty the result is c, an empty string.
const std::string& first_nonempty(const std::string& a, const std::string& b,
                                  const std::string& c) {
  if (!a.empty()) {
    return a;
  }
  return !b.empty() ? b : c;
}

// Reads the nine columns selected by ranked_index_hits. Source and creation time are not in the
// index and stay empty until complete_index_hits runs.
Result<SearchHit> index_row_to_hit(const Query& q) {
  SearchHit hit;
  SHIYE_ASSIGN(hit.doc_type, q.text(0));
  SHIYE_ASSIGN(hit.doc_id, q.text(1));
  SHIYE_ASSIGN(const std::string raw, q.text(2));
  SHIYE_ASSIGN(const std::string clean, q.text(3));
  SHIYE_ASSIGN(const std::string title, q.text(4));
  SHIYE_ASSIGN(hit.category, q.text(5));
  SHIYE_ASSIGN(hit.tags, q.text(6));
  SHIYE_ASSIGN(const std::string summary_text, q.text(7));
  SHIYE_ASSIGN(hit.rank, q.real(8));
  // A summary's own text comes first, then an entry's cleaned text, then its raw text. This must
  // come before the title, which is cut from the content when an entry has no title of its own.
  hit.content = first_nonempty(summary_text, clean, raw);
  if (hit.doc_type == "summary") {
    hit.title = summary_title(hit.doc_id);
  } else {
    hit.title = !title.empty() ? title : clip(hit.content, 40);
  }
  return hit;
}

Result<RankedRow> row_to_ranked(const Query& q) {
  SHIYE_ASSIGN(const std::int64_t rowid, q.integer(0));
  SHIYE_ASSIGN(const double rank, q.real(1));
  return RankedRow{rowid, rank};
}

Result<SearchHit> entry_row_to_hit(const Query& q) {
  SHIYE_ASSIGN(const EntryRow row, row_to_entry(q));
  return entry_hit(row);
}

Result<SearchHit> summary_row_to_hit(const Query& q) {
  SHIYE_ASSIGN(const SummaryRow row, row_to_summary(q));
  return summary_hit(row);
}

// Adds source and creation time to index hits, all entries in one read; a
// hit whose entry cannot be read stays as the index gave it.
void complete_index_hits(Connection& conn, std::vector<SearchHit>& hits) {
  // Only entries need the table. A summary's source is fixed and its time is its key with midnight
  // added, so "2024-01-31" becomes "2024-01-31 00:00:00".
  std::vector<std::int64_t> ids;
  for (SearchHit& hit : hits) {
    if (hit.doc_type != "entry") {
      hit.source = "summary";
      hit.created_at = hit.doc_id + " 00:00:00";
    } else {
      ids.push_back(parse_id(hit.doc_id));
    }
  }
  if (ids.empty()) {
    return;
  }
  // Holds one entry's values until the second pass over the hits, because the rows arrive in no
  // set order and must be matched by id.
  struct Completion {
    std::string source;
    std::string created_at;
    std::optional<std::string> category;
    std::optional<std::string> tags;
    bool pinned = false;
    std::optional<EntryImage> image;
  };
  std::unordered_map<std::int64_t, Completion> found;
  // json_each unpacks the ids from a single parameter, so the statement text stays the same for
  // one id or hundreds and does not run into SQLite's limit on bound variables.
  auto q = conn.prepare(std::string("SELECT id, source, created_at, category, tags, pinned, ") +
                        kEntryImageColumn +
                        " FROM entries WHERE id IN (SELECT value FROM json_each(?1))");
  if (!q.ok()) {
    return;
  }
  q->bind(1, id_array(ids));
  while (true) {
    const auto has_row = q->step();
    // A failed step ends the reading like the last row does; the rows gathered so far are still
    // applied to their hits.
    if (!has_row.ok() || !*has_row) {
      break;
    }
    auto id = q->integer(0);
    auto source = q->text(1);
    auto created_at = q->text(2);
    auto category = q->optional_text(3);
    auto tags = q->optional_text(4);
    auto pinned = q->integer(5);
    auto image = image_from_column(*q, 6);
    // One unreadable column discards the whole row, so a hit is either completed in full or left
    // alone, never a mix of both.
    if (id.ok() && source.ok() && created_at.ok() && category.ok() && tags.ok() && pinned.ok() &&
        image.ok()) {
      found[*id] = {std::move(*source), std::move(*created_at), std::move(*category),
                    std::move(*tags),   *pinned != 0,           std::move(*image)};
    }
  }
  for (SearchHit& hit : hits) {
    if (hit.doc_type != "entry") {
      continue;
    }
    const auto it = found.find(parse_id(hit.doc_id));
    if (it == found.end()) {
      continue;
    }
    // Category and tags are overwritten as well, so the table's values win over the indexed ones,
    // and a NULL there clears the text.
    hit.source = it->second.source;
    hit.created_at = it->second.created_at;
    hit.category = it->second.category.value_or("");
    hit.tags = it->second.tags.value_or("");
    hit.pinned = it->second.pinned;
    hit.image = it->second.image;
  }
}

// Every term of three or more characters: each is asked of the index as a
// phrase.
std::vector<std::string_view> match_terms(std::string_view trimmed_query) {
  std::vector<std::string_view> terms;
  for (const std::string_view piece : split_whitespace(trimmed_query)) {
    // The index is built with the trigram tokenizer, which makes no token from fewer than three
    // characters. For "ab hello" only "hello" is asked of the index, and a query of short words
    // alone yields no terms and relies on the LIKE search.
    if (char_count(piece) >= 3) {
      terms.push_back(piece);
    }
  }
  return terms;
}

// Every term has to occur, in whatever order or place. Quoting each one makes FTS5 read it as text
// and not as query syntax. No terms give an empty string.
std::string joined_with_and(const std::vector<std::string_view>& terms) {
  std::string expr;
  for (const std::string_view term : terms) {
    if (!expr.empty()) {
      expr += " AND ";
    }
    expr += quoted_phrase(term);
  }
  return expr;
}

// The best `limit` index rows by bm25, as SQLite's `ORDER BY bm25(…) LIMIT`
// gives them. One phrase (the common case: one typed word) is matched in one
// pass and scored here, since the built-in function would first count the
// phrase's rows with a second pass. With several phrases the IDF of each
// needs its own count, so the built-in function ranks them, with SQLite's
// top-N sorter over the row ids alone (ORDER BY rank would sort every match
// with its position lists).
Result<std::vector<RankedRow>> best_index_rows(SearchSnapshot& snapshot,
                                               const std::vector<std::string_view>& terms,
                                               std::uint64_t limit) {
  if (terms.size() == 1) {
    SHIYE_ASSIGN(const PhraseMatch match, match_text(snapshot, terms.front(), limit));
    return best_by_bm25(match, limit);
  }
  Connection& conn = snapshot.main();
  // bm25 gives better matches lower values, so the ascending order puts the best first and the
  // limit keeps them.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT rowid, bm25(entries_fts) AS r FROM entries_fts "
                                    "WHERE entries_fts MATCH ?1 ORDER BY r LIMIT ?2"));
  q.bind_all(joined_with_and(terms), sql_limit(limit));
  return collect<RankedRow>(q, row_to_ranked);
}

// The best `limit` index hits; only the winners' texts are read.
Result<std::vector<SearchHit>> ranked_index_hits(SearchSnapshot& snapshot,
                                                 const std::vector<std::string_view>& terms,
                                                 std::uint64_t limit) {
  SHIYE_ASSIGN(const std::vector<RankedRow> ranked, best_index_rows(snapshot, terms, limit));
  Connection& conn = snapshot.main();
  std::vector<SearchHit> hits;
  hits.reserve(ranked.size());
  // Reads one row per winner, which keeps the hits in ranking order without another sort. The 0.0
  // in the ninth column only fills the place that index_row_to_hit reads.
  for (const auto& [rowid, rank] : ranked) {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT doc_type, CAST(doc_id AS TEXT), raw_content, "
                                      "clean_content, title, category, tags, summary_text, 0.0 "
                                      "FROM entries_fts WHERE rowid = ?1"));
    q.bind(1, rowid);
    // A missing row is an error here, not a skipped hit; the snapshot keeps a ranked row from
    // vanishing before this read.
    SHIYE_ASSIGN(SearchHit hit, require_one<SearchHit>(q, index_row_to_hit));
    // Replaces the placeholder with the score from the ranking, which this statement does not
    // compute.
    hit.rank = rank;
    hits.push_back(std::move(hit));
  }
  return hits;
}

// The limit applies to entries alone, and up to five summaries are added after them: a limit of 20
// can return 25 hits.
Result<std::vector<SearchHit>> empty_query(Connection& conn, std::uint64_t limit) {
  std::vector<SearchHit> hits;
  {
    // The inner scope ends this statement before the next one is prepared under the same name.
    SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + kEntryColumns +
                                      " FROM entries ORDER BY created_at DESC LIMIT ?1"));
    q.bind(1, sql_limit(limit));
    SHIYE_ASSIGN(hits, collect<SearchHit>(q, entry_row_to_hit));
  }
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT date, content, markdown_path, status, created_at FROM "
                                    "summaries ORDER BY date DESC LIMIT 5"));
  SHIYE_ASSIGN(auto summaries, collect<SearchHit>(q, summary_row_to_hit));
  hits.insert(hits.end(), std::make_move_iterator(summaries.begin()),
              std::make_move_iterator(summaries.end()));
  return hits;
}

// Above about one candidate in a hundred entries the pattern is common, and
// the newest-first statement, which stops at its limit, finds the newest
// matches sooner than collecting every candidate would.
std::size_t fallback_cap(Connection& conn) {
  // The bounds hold the one-percent share within reason: 50,000 entries give 500, raised to 1,000;
  // 500,000 give 5,000; 5,000,000 give 50,000, lowered to 20,000. If the count fails, the upper
  // bound is used and the search goes on.
  constexpr std::int64_t kLeast = 1'000;
  constexpr std::int64_t kMost = 20'000;
  const auto total = counted_total(conn);
  const std::int64_t share = total.ok() ? *total / 100 : kMost;
  return static_cast<std::size_t>(std::clamp(share, kLeast, kMost));
}

// A NULL column makes its own LIKE NULL, which does not stop another column from matching. The
// escape character must be the one escape_like puts into the pattern.
Result<std::vector<SearchHit>> scanned_entry_hits(Connection& conn, const std::string& pattern,
                                                  std::uint64_t wanted) {
  SHIYE_ASSIGN(auto q,
               conn.prepare(std::string("SELECT ") + kEntryColumns +
                            " FROM entries\n         WHERE raw_content LIKE ?1 ESCAPE '\\' OR "
                            "clean_content LIKE ?1 ESCAPE '\\'\n            OR title LIKE ?1 "
                            "ESCAPE '\\' OR category LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE "
                            "'\\'\n         ORDER BY created_at DESC LIMIT ?2"));
  q.bind_all(pattern, sql_limit(wanted));
  return collect<SearchHit>(q, entry_row_to_hit);
}

// The newest entries matching the pattern: through the lookup indexes when
// they can answer exactly, else with the statement that scans newest-first.
Result<std::vector<SearchHit>> entry_fallback(Connection& conn, std::string_view trimmed_query,
                                              const std::string& pattern, std::uint64_t wanted) {
  SHIYE_ASSIGN(const auto matches,
               like_matches(conn, trimmed_query, LikeColumns::kSearched, fallback_cap(conn)));
  // No value means the lookup gave no answer, which differs from a set without members: only the
  // first case goes on to the scan.
  if (!matches) {
    return scanned_entry_hits(conn, pattern, wanted);
  }
  SHIYE_ASSIGN(const IdPage page, newest_members(conn, *matches, EntryScope{}, 0, wanted, false));
  SHIYE_ASSIGN(auto rows, entries_by_ids(conn, page.ids));
  std::vector<SearchHit> hits;
  hits.reserve(rows.size());
  for (const EntryRow& row : rows) {
    hits.push_back(entry_hit(row));
  }
  return hits;
}

// Entries take precedence, and summaries are read only for the places they leave. With 20 wanted
// and 14 entries found, at most 6 summaries follow. The size check also keeps the unsigned
// subtraction from wrapping.
Result<std::vector<SearchHit>> fallback_hits(Connection& conn, std::string_view trimmed_query,
                                             const std::string& pattern, std::uint64_t wanted) {
  SHIYE_ASSIGN(std::vector<SearchHit> found, entry_fallback(conn, trimmed_query, pattern, wanted));
  if (found.size() < wanted) {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT date, content, markdown_path, status, created_at "
                                      "FROM summaries\n             WHERE content LIKE ?1 ESCAPE "
                                      "'\\' OR date LIKE ?1 ESCAPE '\\'\n             ORDER BY "
                                      "date DESC LIMIT ?2"));
    q.bind_all(pattern, sql_limit(wanted - found.size()));
    SHIYE_ASSIGN(auto summaries, collect<SearchHit>(q, summary_row_to_hit));
    found.insert(found.end(), std::make_move_iterator(summaries.begin()),
                 std::make_move_iterator(summaries.end()));
  }
  return found;
}

}  // namespace

// The result is empty when no word has three characters, so a caller must not pass it to MATCH
// without checking.
std::string match_expression(std::string_view trimmed_query) {
  return joined_with_and(match_terms(trimmed_query));
}

Result<std::vector<SearchHit>> search_hits(const SearchReaders& readers, std::string_view query,
                                           std::uint64_t limit) {
  // Every read below sees one journal, whatever other connections commit
  // meanwhile: a winner of the ranking is still there when its text is read.
  SHIYE_ASSIGN(SearchSnapshot snapshot, SearchSnapshot::begin(readers));
  Connection& conn = readers.main();
  const std::string_view q = trim(query);
  // Spaces alone count as an empty query, since the text is trimmed first.
  if (q.empty()) {
    return empty_query(conn, limit);
  }
  std::vector<SearchHit> hits;
  // The terms are views and own no text, so the caller's query must stay alive until the ranking
  // is done.
  const std::vector<std::string_view> terms = match_terms(q);
  if (!terms.empty()) {
    { SHIYE_ASSIGN(hits, ranked_index_hits(snapshot, terms, limit)); }
    complete_index_hits(conn, hits);
  }
  // Full results skip the slower LIKE search. Past this point limit is greater than the number of
  // hits, so the subtraction below cannot wrap.
  if (hits.size() >= limit) {
    return hits;
  }
  // The whole trimmed query is one pattern, inner blanks included. For "foo bar" the index finds
  // both words anywhere, while this finds only that exact run of characters. Escaping makes % and
  // _ in the query stand for themselves.
  const std::string pattern = "%" + escape_like(q) + "%";
  SHIYE_ASSIGN(auto fallback, fallback_hits(conn, q, pattern, limit - hits.size()));
  // Identity is type and id together, so an entry and a summary are never taken for each other.
  // The index hit is the one kept, with its rank, and new matches go behind the ranked ones.
  std::set<std::pair<std::string, std::string>> seen;
  for (const SearchHit& hit : hits) {
    seen.emplace(hit.doc_type, hit.doc_id);
  }
  for (SearchHit& hit : fallback) {
    if (!seen.contains({hit.doc_type, hit.doc_id})) {
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

// The temporary readers object lasts until the call returns, which covers the snapshot begun from
// it.
Result<std::vector<SearchHit>> search_hits(Connection& conn, std::string_view query,
                                           std::uint64_t limit) {
  return search_hits(SearchReaders(conn), query, limit);
}

// Builds a hit for entries read from the table. A title of blanks alone counts as missing and is
// replaced by the first part of the raw text, even when the content shown is the cleaned text.
SearchHit entry_hit(const EntryRow& entry) {
  SearchHit hit;
  hit.doc_type = "entry";
  hit.doc_id = std::to_string(entry.id);
  if (entry.title && !trim(*entry.title).empty()) {
    hit.title = *entry.title;
  } else {
    hit.title = clip(entry.raw_content, 40);
  }
  hit.content = (entry.clean_content && !entry.clean_content->empty()) ? *entry.clean_content
                                                                       : entry.raw_content;
  hit.category = entry.category.value_or("");
  hit.tags = entry.tags.value_or("");
  hit.source = entry.source;
  hit.created_at = entry.created_at;
  // These hits come from no ranking, so their 0.0 is not a bm25 score to compare with index hits.
  hit.rank = 0.0;
  hit.pinned = entry.pinned;
  hit.image = entry.image;
  return hit;
}

std::string summary_title(std::string_view key) {
  // The length is tested first, so the indexing stays inside the key. "2024-W05" has eight
  // characters and the W in place, so it is weekly; "2024-01-31" has ten and is daily, as is every
  // other form.
  const bool week_key = key.size() == 8 && is_digit(key[0]) && is_digit(key[1]) &&
                        is_digit(key[2]) && is_digit(key[3]) && key[4] == '-' && key[5] == 'W' &&
                        is_digit(key[6]) && is_digit(key[7]);
  return std::string(week_key ? "每周汇总 " : "每日汇总 ") + std::string(key);
}

// Category, tags, pin and image keep their defaults, and the row's status and markdown path are
// not carried over.
SearchHit summary_hit(const SummaryRow& summary) {
  SearchHit hit;
  hit.doc_type = "summary";
  hit.doc_id = summary.date;
  hit.title = summary_title(summary.date);
  hit.content = summary.content;
  hit.source = "summary";
  hit.created_at = summary.date + " 00:00:00";
  hit.rank = 0.0;
  return hit;
}

}  // namespace shiye::db
