/*
 * Answers searches, statistics and paged listings straight from the entries, summaries and
 * entries_fts tables, and offers two writers for entries. A read prepares its SQL, binds the
 * values, and turns the rows into hits, counts or entries through small converter functions, with
 * failures passed up as a Result. A search merges two passes, full-text matches first and LIKE
 * matches after them. The converters read columns by position, so a SELECT list and its converter
 * have to change together. The writers keep the entry row and its full-text row in step inside one
 * transaction.
 */
#pragma once

// The journal's read statements in their plain form: every query scans what
// it needs, no lookup structure is used. The store answers through indexes
// of its own and must return exactly what these return; the identity tests
// compare the two and the benchmarks time them side by side.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "db/entries.h"
#include "db/rows.h"
#include "db/search.h"
#include "util/sha256.h"
#include "util/text.h"
#include "util/time.h"

namespace shiye::reference {

using db::Connection;
using db::EntryPage;
using db::EntryRow;
using db::PageFilter;
using db::Query;
using db::SearchHit;
using db::TreeStats;

// Caps an unsigned limit at the largest signed 64-bit value. A plain cast would turn 2^63 into a
// negative number, and SQLite reads a negative LIMIT as no limit. Ordinary values such as 20 pass
// unchanged.
inline std::int64_t sql_limit(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

// Strict decimal parse that answers 0 for whatever it can't read: empty text, a lone sign, a stray
// character or an overflow. "-12" gives -12 and "12a" gives 0. search_hits uses it to turn the
// index's text id back into an entry id.
inline std::int64_t parse_id(std::string_view text) {
  std::int64_t value = 0;
  std::size_t pos = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Catches both empty text and a sign without digits, so text[0] is known to exist at the final
  // return.
  if (pos == text.size()) {
    return 0;
  }
  for (; pos < text.size(); ++pos) {
    if (text[pos] < '0' || text[pos] > '9') {
      return 0;
    }
    const int digit = text[pos] - '0';
    // Tests before multiplying, because signed overflow is undefined. With 922337203685477580 read
    // so far, a next digit of 7 gives exactly the maximum and is accepted, while 8 lowers the
    // bound to 922337203685477579 and the result is 0.
    if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
      return 0;
    }
    value = value * 10 + digit;
  }
  return text[0] == '-' ? -value : value;
}

// Expects the nine columns in the order of the entries_fts SELECT in search_hits. The source and
// creation time are not among them, so search_hits fills those in afterwards.
inline Result<SearchHit> index_row_to_hit(const Query& q) {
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
  // The first non-empty text wins: summary, then cleaned, then raw. The title fallback below clips
  // this chosen text, so the order here also decides what an untitled entry is called.
  hit.content = !summary_text.empty() ? summary_text : !clean.empty() ? clean : raw;
  if (hit.doc_type == "summary") {
    hit.title = db::summary_title(hit.doc_id);
  } else {
    hit.title = !title.empty() ? title : clip(hit.content, 40);
  }
  return hit;
}

inline Result<SearchHit> entry_row_to_hit(const Query& q) {
  SHIYE_ASSIGN(const EntryRow row, db::row_to_entry(q));
  return db::entry_hit(row);
}

inline Result<SearchHit> summary_row_to_hit(const Query& q) {
  SHIYE_ASSIGN(const db::SummaryRow row, db::row_to_summary(q));
  return db::summary_hit(row);
}

// A blank query lists recent items. Otherwise full-text matches come first and a LIKE scan fills
// the places left under the limit. Repeats are dropped after that scan has been limited, so a
// repeat uses up a place: with limit 10, 6 index hits and 4 scanned rows of which 3 are repeats, 7
// hits come back.
inline Result<std::vector<SearchHit>> search_hits(Connection& conn, std::string_view query,
                                                  std::uint64_t limit) {
  const std::string_view q = trim(query);
  std::vector<SearchHit> hits;
  if (q.empty()) {
    {
      SHIYE_ASSIGN(auto s, conn.prepare(std::string("SELECT ") + db::kEntryColumns +
                                        " FROM entries ORDER BY created_at DESC LIMIT ?1"));
      s.bind(1, sql_limit(limit));
      SHIYE_ASSIGN(hits, db::collect<SearchHit>(s, entry_row_to_hit));
    }
    // The summaries are added on top of the limit, so a blank query with limit 20 can return 25
    // hits.
    SHIYE_ASSIGN(auto s, conn.prepare("SELECT date, content, markdown_path, status, created_at "
                                      "FROM summaries ORDER BY date DESC LIMIT 5"));
    SHIYE_ASSIGN(auto summaries, db::collect<SearchHit>(s, summary_row_to_hit));
    hits.insert(hits.end(), summaries.begin(), summaries.end());
    return hits;
  }
  const std::string expr = db::match_expression(q);
  // An empty expression means there is nothing to match in the index, and the LIKE scan does all
  // the work.
  if (!expr.empty()) {
    {
      // The id is cast to text because the hit stores it as text, for entries and summaries alike.
      // FTS5 gives better matches a lower rank, so ascending order puts the best first.
      SHIYE_ASSIGN(auto s, conn.prepare("SELECT doc_type, CAST(doc_id AS TEXT), raw_content, "
                                        "clean_content, title, category, tags, summary_text, "
                                        "rank\n         FROM entries_fts WHERE entries_fts "
                                        "MATCH ?1 ORDER BY rank LIMIT ?2"));
      s.bind(1, std::string_view(expr)).bind(2, sql_limit(limit));
      SHIYE_ASSIGN(hits, db::collect<SearchHit>(s, index_row_to_hit));
    }
    for (SearchHit& hit : hits) {
      // Whatever is not an entry is treated as a summary. Its id is its date, so "2025-03-07"
      // becomes the time "2025-03-07 00:00:00".
      if (hit.doc_type != "entry") {
        hit.source = "summary";
        hit.created_at = hit.doc_id + " 00:00:00";
        continue;
      }
      auto entry = db::get_entry(conn, parse_id(hit.doc_id));
      // A failed or empty lookup does not end the search. The hit stays in the list with the
      // category and tags from the index, and without a source or time from the entry.
      if (!entry.ok() || !entry->has_value()) {
        continue;
      }
      hit.source = (*entry)->source;
      hit.created_at = (*entry)->created_at;
      hit.category = (*entry)->category.value_or("");
      hit.tags = (*entry)->tags.value_or("");
    }
  }
  // Guards the unsigned subtraction below, which would wrap to a huge number if there were more
  // hits than the limit. It also ends a search with limit 0 here.
  if (hits.size() >= limit) {
    return hits;
  }
  const std::uint64_t wanted = limit - hits.size();
  // The escaping makes the user's own % and _ match literally, and it depends on the ESCAPE clause
  // beside each LIKE. The numbered ?1 lets one bound pattern serve all the columns.
  const std::string pattern = "%" + escape_like(q) + "%";
  std::vector<SearchHit> found;
  {
    SHIYE_ASSIGN(auto s,
                 conn.prepare(std::string("SELECT ") + db::kEntryColumns +
                              " FROM entries\n         WHERE raw_content LIKE ?1 ESCAPE '\\' OR "
                              "clean_content LIKE ?1 ESCAPE '\\'\n            OR title LIKE ?1 "
                              "ESCAPE '\\' OR category LIKE ?1 ESCAPE '\\' OR tags LIKE ?1 ESCAPE "
                              "'\\'\n         ORDER BY created_at DESC LIMIT ?2"));
    s.bind(1, std::string_view(pattern)).bind(2, sql_limit(wanted));
    SHIYE_ASSIGN(found, db::collect<SearchHit>(s, entry_row_to_hit));
  }
  // Summaries get just the places the entries left: with 6 wanted and 4 found, at most 2 are read.
  // The test also keeps the subtraction from wrapping.
  if (found.size() < wanted) {
    SHIYE_ASSIGN(auto s, conn.prepare("SELECT date, content, markdown_path, status, created_at "
                                      "FROM summaries\n             WHERE content LIKE ?1 ESCAPE "
                                      "'\\' OR date LIKE ?1 ESCAPE '\\'\n             ORDER BY "
                                      "date DESC LIMIT ?2"));
    s.bind(1, std::string_view(pattern)).bind(2, sql_limit(wanted - found.size()));
    SHIYE_ASSIGN(auto summaries, db::collect<SearchHit>(s, summary_row_to_hit));
    found.insert(found.end(), summaries.begin(), summaries.end());
  }
  // The key needs the type as well as the id, since entries and summaries are numbered separately.
  // Appending keeps the order: index hits, then scanned entries, then scanned summaries.
  std::set<std::pair<std::string, std::string>> seen;
  for (const SearchHit& hit : hits) {
    seen.emplace(hit.doc_type, hit.doc_id);
  }
  for (SearchHit& hit : found) {
    if (!seen.contains({hit.doc_type, hit.doc_id})) {
      hits.push_back(std::move(hit));
    }
  }
  return hits;
}

// Expects a statement whose values are already bound, and steps it to its first row. A plain
// COUNT(*) yields a row even for an empty table, so the error is for a query that gives none.
inline Result<std::int64_t> single_count(Query& q) {
  SHIYE_ASSIGN(const bool has_row, q.step());
  if (!has_row) {
    return fail(std::string(db::kNoRows));
  }
  return q.integer(0);
}

// Runs four statements one after another, and a failure in one fails the whole call. Each sits in
// its own block so that its statement is released before the next is prepared.
inline Result<TreeStats> tree_stats(Connection& conn) {
  TreeStats stats;
  auto count_row = [](const Query& q) -> Result<db::CountRow> {
    db::CountRow row;
    SHIYE_ASSIGN(row.key, q.text(0));
    SHIYE_ASSIGN(row.count, q.integer(1));
    return row;
  };
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM entries"));
    SHIYE_ASSIGN(stats.total_entries, single_count(q));
  }
  {
    // Entries without a category and those with an empty one fall into the same group: 3 of the
    // first and 2 of the second count as 5 under "". Groups with equal counts have no fixed order.
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT COALESCE(category, '') AS c, COUNT(*) AS cnt FROM "
                                      "entries GROUP BY c ORDER BY cnt DESC"));
    SHIYE_ASSIGN(stats.by_category, db::collect<db::CountRow>(q, count_row));
  }
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT source, COUNT(*) AS cnt FROM entries GROUP BY "
                                      "source ORDER BY cnt DESC"));
    SHIYE_ASSIGN(stats.by_source, db::collect<db::CountRow>(q, count_row));
  }
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT date FROM summaries ORDER BY date DESC LIMIT 60"));
    SHIYE_ASSIGN(stats.summary_dates,
                 db::collect<std::string>(q, [](const Query& row) { return row.text(0); }));
  }
  return stats;
}

// The count and the page share one condition and one parameter list, so the total covers every
// match whatever the limit and offset. The constant 1 = 1 lets each filter simply append its own
// AND.
inline Result<EntryPage> list_entries_page(Connection& conn, const PageFilter& filter) {
  std::string condition = " WHERE 1 = 1";
  std::vector<std::string> params;
  if (filter.category) {
    condition += " AND category = ?";
    params.push_back(*filter.category);
  }
  if (filter.source) {
    condition += " AND source = ?";
    params.push_back(*filter.source);
  }
  if (filter.query) {
    const std::string_view q = trim(*filter.query);
    if (!q.empty()) {
      const std::string pattern = "%" + escape_like(q) + "%";
      condition +=
          " AND (raw_content LIKE ? ESCAPE '\\' OR clean_content LIKE ? ESCAPE '\\' OR title "
          "LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\')";
      // Bare question marks are numbered by position, so the pattern is needed once per LIKE and
      // in the order of the text. With all three filters set, category is 1, source 2, the pattern
      // 3 to 6, limit 7 and offset 8.
      params.insert(params.end(), 4, pattern);
    }
  }
  EntryPage page;
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM entries" + condition));
    for (std::size_t i = 0; i < params.size(); ++i) {
      q.bind(static_cast<int>(i + 1), std::string_view(params[i]));
    }
    SHIYE_ASSIGN(const std::int64_t total, single_count(q));
    page.total = static_cast<std::uint64_t>(total);
  }
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT ") + db::kEntryColumns + " FROM entries" +
                                    condition + " ORDER BY created_at DESC LIMIT ? OFFSET ?"));
  int index = 1;
  for (const auto& p : params) {
    q.bind(index++, std::string_view(p));
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Both numbers go in as decimal text, which SQLite converts for LIMIT and OFFSET. Above the
  // signed 64-bit maximum that conversion would fail, hence the cap.
  q.bind(index, std::to_string(std::min(filter.limit, kMax)));
  q.bind(index + 1, std::to_string(std::min(filter.offset, kMax)));
  SHIYE_ASSIGN(page.entries, db::collect<EntryRow>(q, db::row_to_entry));
  return page;
}

// The writers without the lookup structures: the entry row and its
// full-text row in one transaction. For the benchmarks' side-by-side costs;
// a journal written with them has stale lookups.
inline Result<std::optional<std::int64_t>> insert_entry(Connection& conn, const Clock& clock,
                                                        std::string_view text,
                                                        std::string_view source, bool per_day) {
  const std::string now = now_str(clock);
  std::string hash_input;
  // With per_day the hash covers "2025-03-07|" plus the text, so the same text can be stored again
  // on another day. The source is not hashed, so equal text from two sources counts as a
  // duplicate.
  if (per_day) {
    hash_input.append(now, 0, 10).append("|");
  }
  hash_input.append(text);
  SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
  {
    SHIYE_ASSIGN(auto ins, conn.prepare("INSERT OR IGNORE INTO entries (raw_content, "
                                        "content_hash, source, created_at) VALUES (?1, ?2, ?3, "
                                        "?4)"));
    SHIYE_TRY(ins.bind(1, text).bind(2, sha256(hash_input)).bind(3, source).bind(4, now).run());
  }
  // No changed row means the insert was ignored as a duplicate, which is a success with an empty
  // id. This has to be asked before last_insert_rowid, which would still name an earlier insert,
  // and before fts_replace runs statements of its own.
  if (conn.changes() == 0) {
    SHIYE_TRY(tx.commit());
    return std::optional<std::int64_t>{};
  }
  const std::int64_t id = conn.last_insert_rowid();
  SHIYE_TRY(db::fts_replace(conn, "entry", std::to_string(id), text, "", "", "", "", ""));
  SHIYE_TRY(tx.commit());
  return std::optional<std::int64_t>(id);
}

// Updates the entry and rewrites its index row together. The raw text is read first because
// fts_replace takes the full set of fields, and an empty one would drop the raw text from the
// index. An unknown id returns success with nothing written.
inline Status mark_processed(Connection& conn, const Clock& clock, std::int64_t id,
                             std::string_view clean, std::string_view title,
                             std::string_view category, std::string_view tags_json) {
  SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
  std::string raw;
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT raw_content FROM entries WHERE id = ?1"));
    q.bind(1, id);
    SHIYE_ASSIGN(const bool has_row, q.step());
    if (!has_row) {
      return {};
    }
    SHIYE_ASSIGN(raw, q.text(0));
  }
  {
    SHIYE_ASSIGN(auto upd, conn.prepare("UPDATE entries SET clean_content = ?1, title = ?2, "
                                        "category = ?3, tags = ?4, processed = 1, processed_at = "
                                        "?5 WHERE id = ?6"));
    SHIYE_TRY(upd.bind(1, clean)
                  .bind(2, title)
                  .bind(3, category)
                  .bind(4, tags_json)
                  .bind(5, now_str(clock))
                  .bind(6, id)
                  .run());
  }
  SHIYE_TRY(db::fts_replace(conn, "entry", std::to_string(id), raw, clean, title, category,
                            tags_json, ""));
  return tx.commit();
}

}  // namespace shiye::reference
