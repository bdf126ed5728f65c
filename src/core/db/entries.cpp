/*
 * Stores journal entries and reads them back for the organiser and for listing. The writers
 * insert_entry, mark_processed and update_entry_meta each work in one transaction that changes the
 * entries row, replaces its full-text row through fts_replace and updates the lookups, so that the
 * three stay in step. The readers select by day, by range or by page; a page takes its total from
 * the kept counts or the lookups where it can and scans the table otherwise. tree_stats builds its
 * groups from the same kept counts.
 */
#include "db/entries.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "db/entry_lookup.h"
#include "db/lookups.h"
#include "db/sync_items.h"
#include "util/sha256.h"
#include "util/text.h"

namespace shiye::db {
namespace {

// Reads by position: the unprocessed queries must select id first and raw_content second.
Result<UnprocessedRow> row_to_unprocessed(const Query& q) {
  UnprocessedRow row;
  SHIYE_ASSIGN(row.id, q.integer(0));
  SHIYE_ASSIGN(row.raw_content, q.text(1));
  return row;
}

// An entry's texts as its full-text row holds them, NULL read as "".
struct IndexedTexts {
  std::string raw_content;
  std::string clean_content;
  std::string tags;
};

// Query::text refuses NULL, so the SELECT behind this has to turn NULL into "" with COALESCE.
Result<IndexedTexts> row_to_indexed_texts(const Query& q) {
  IndexedTexts texts;
  SHIYE_ASSIGN(texts.raw_content, q.text(0));
  SHIYE_ASSIGN(texts.clean_content, q.text(1));
  SHIYE_ASSIGN(texts.tags, q.text(2));
  return texts;
}

// Binds the texts to ?1, ?2, ... in order; returns the next free index.
int bind_texts(Query& q, const std::vector<std::string>& texts) {
  // Parameters are numbered from 1 in the vector's order, so the texts must stand in the order of
  // the "?" marks in the SQL. Five texts fill ?1 to ?5 and the result is 6.
  int index = 1;
  for (const std::string& text : texts) {
    q.bind(index++, std::string_view(text));
  }
  return index;
}

const std::string kEntrySelect = std::string("SELECT ") + kEntryColumns;

}  // namespace

namespace {

// Full-text rows are keyed by rowid, so that rewriting a document finds its
// old row at once: the delete by (doc_type, doc_id) alone is a scan of the
// whole index, hundreds of milliseconds on a large journal, all of it under
// the connection lock. An entry's row has the entry id as its rowid; a
// summary's row a negative rowid (summaries are few, entry ids positive).
struct FtsSlot {
  const char* delete_sql;
  std::optional<std::int64_t> rowid;  // none: pick a fresh negative one
};

// Accepts only a string that is, as a whole, a positive number within 64 bits: "42" gives 42,
// while "42x", "0", "-3", an empty string and an overflowing number give no value. Zero and below
// are refused because negative rowids are kept for the other documents.
std::optional<std::int64_t> entry_rowid(std::string_view doc_id) {
  std::int64_t id = 0;
  const auto [end, ec] = std::from_chars(doc_id.data(), doc_id.data() + doc_id.size(), id);
  if (ec != std::errc() || end != doc_id.data() + doc_id.size() || id <= 0) {
    return std::nullopt;
  }
  return id;
}

// Goes one below the lowest negative rowid: with -1, -2 and -5 present it returns -6, and with
// none it returns -1. Gaps higher up are not filled.
Result<std::int64_t> fresh_summary_rowid(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT rowid FROM entries_fts WHERE rowid < 0 ORDER BY rowid "
                                    "ASC LIMIT 1"));
  SHIYE_ASSIGN(const auto lowest, collect_one<std::int64_t>(q, first_integer));
  return lowest ? *lowest - 1 : std::int64_t{-1};
}

}  // namespace

// Deletes the document's old row, if there is one, and inserts the new one. It opens no
// transaction itself, so the caller must hold one: a failure between the two steps would otherwise
// leave the document out of the index.
Status fts_replace(Connection& conn, std::string_view doc_type, std::string_view doc_id,
                   std::string_view raw_content, std::string_view clean_content,
                   std::string_view title, std::string_view category, std::string_view tags,
                   std::string_view summary_text) {
  std::optional<std::int64_t> rowid;
  // The condition also stores the parsed id in rowid. An "entry" whose id does not parse takes the
  // other branch and gets a negative rowid.
  if (doc_type == "entry" && (rowid = entry_rowid(doc_id))) {
    SHIYE_ASSIGN(auto del, conn.prepare("DELETE FROM entries_fts WHERE rowid = ?3 AND doc_type = "
                                        "?1 AND doc_id = ?2"));
    SHIYE_TRY(del.bind_all(doc_type, doc_id, *rowid).run());
  } else {
    SHIYE_ASSIGN(auto del, conn.prepare("DELETE FROM entries_fts WHERE rowid < 0 AND doc_type = "
                                        "?1 AND doc_id = ?2"));
    SHIYE_TRY(del.bind_all(doc_type, doc_id).run());
    // Chosen after the delete, so a document that held the lowest rowid gets it back: with -1, -2
    // and -3 in use, rewriting the last frees -3 and takes -3 again, while rewriting the first
    // moves it from -1 to -4.
    SHIYE_ASSIGN(rowid, fresh_summary_rowid(conn));
  }
  SHIYE_ASSIGN(auto ins,
               conn.prepare("INSERT INTO entries_fts (rowid, doc_type, doc_id, raw_content, "
                            "clean_content, title, category, tags, summary_text)\n         "
                            "VALUES (?9, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // The rowid is bound last and so is ?9, though the column list names it first.
  return ins
      .bind_all(doc_type, doc_id, raw_content, clean_content, title, category, tags, summary_text,
                *rowid)
      .run();
}

// Returns the new id, or no value for a duplicate. Duplicates are told by the hash: with per_day
// the first ten characters of the time and a bar go in front of the text, so the same text can be
// stored again on another day; without it the hash depends on the text alone.
Result<std::optional<std::int64_t>> insert_entry(Connection& conn, const Clock& clock,
                                                 std::string_view text, std::string_view source,
                                                 bool per_day) {
  const std::string now = now_str(clock);
  std::string hash_input;
  if (per_day) {
    hash_input.append(now, 0, 10).append("|");
  }
  hash_input.append(text);
  const std::string hash = sha256(hash_input);
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    SHIYE_ASSIGN(auto ins, conn.prepare("INSERT OR IGNORE INTO entries (raw_content, "
                                        "content_hash, source, created_at) VALUES (?1, ?2, ?3, "
                                        "?4)"));
    SHIYE_TRY(ins.bind_all(text, hash, source, now).run());
  }
  // changes() speaks of the latest completed write, so it has to be asked before anything else is
  // written. Zero means that the insert was ignored.
  if (conn.changes() == 0) {
    // A duplicate. The ignored insert still advanced the AUTOINCREMENT
    // counter, as it always has outside a transaction; committing keeps
    // entry ids what they were.
    SHIYE_TRY(tx.commit());
    return std::optional<std::int64_t>{};
  }
  // Taken before fts_replace, whose own insert can change the last rowid.
  const std::int64_t id = conn.last_insert_rowid();
  SHIYE_TRY(fts_replace(conn, "entry", std::to_string(id), text, "", "", "", "", ""));
  EntryRow added;  // nothing organised yet: no texts beside the raw one
  added.id = id;
  added.raw_content = text;
  added.source = source;
  SHIYE_TRY(add_to_lookups(conn, added));
  SHIYE_TRY(tx.commit());
  return std::optional<std::int64_t>(id);
}

// Takes the oldest entries that are not processed and have some text. The shared condition stands
// in parentheses so that an OR inside it could not override the tests before it.
Result<std::vector<UnprocessedRow>> unprocessed_batch(Connection& conn, std::int64_t limit) {
  SHIYE_ASSIGN(auto q, conn.prepare(std::string("SELECT id, raw_content FROM entries WHERE "
                                                "processed = 0 AND raw_content <> '' AND (") +
                                    kRecordedHereCondition + ") ORDER BY created_at ASC LIMIT ?1"));
  q.bind(1, limit);
  return collect<UnprocessedRow>(q, row_to_unprocessed);
}

// Selects by the beginning of created_at: a full date takes one day, a shorter prefix takes in
// more.
Result<std::vector<UnprocessedRow>> unprocessed_for_date(Connection& conn, std::string_view date,
                                                         std::int64_t limit) {
  SHIYE_ASSIGN(
      auto q,
      conn.prepare(std::string("SELECT id, raw_content FROM entries WHERE "
                               "processed = 0 AND raw_content <> '' AND created_at LIKE ?1 ESCAPE "
                               "'\\' AND (") +
                   kRecordedHereCondition + ") ORDER BY created_at ASC LIMIT ?2"));
  // The date comes from the interface for reruns: "%" or "_" in it must not
  // widen the match.
  q.bind_all(escape_like(date) + "%", limit);
  return collect<UnprocessedRow>(q, row_to_unprocessed);
}

// The bounds are compared as text, which gives time order as long as the times are written year
// first with fixed widths. Both end days are included, from 00:00:00 on the first to 23:59:59 on
// the last, so start equal to end gives one whole day and start after end gives nothing.
Result<std::vector<UnprocessedRow>> unprocessed_for_range(Connection& conn, std::string_view start,
                                                          std::string_view end,
                                                          std::int64_t limit) {
  SHIYE_ASSIGN(
      auto q,
      conn.prepare(std::string("SELECT id, raw_content FROM entries WHERE "
                               "processed = 0 AND raw_content <> '' AND created_at >= ?1 AND "
                               "created_at <= ?2 AND (") +
                   kRecordedHereCondition + ") ORDER BY created_at ASC LIMIT ?3"));
  q.bind_all(std::string(start) + " 00:00:00", std::string(end) + " 23:59:59", limit);
  return collect<UnprocessedRow>(q, row_to_unprocessed);
}

Status mark_processed(Connection& conn, const Clock& clock, std::int64_t id, std::string_view clean,
                      std::string_view title, std::string_view category,
                      std::string_view tags_json) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Read before the update: replace_in_lookups needs the old values beside the new ones, and the
  // full-text row needs the raw text, which is not among the arguments.
  SHIYE_ASSIGN(const auto before, get_entry(conn, id));
  if (!before) {
    // No such entry (an id the organiser made up): nothing to update, and
    // a full-text row of its own would be a search hit for nothing.
    return {};
  }
  const std::string now = now_str(clock);
  {
    SHIYE_ASSIGN(auto upd, conn.prepare("UPDATE entries SET clean_content = ?1, title = ?2, "
                                        "category = ?3, tags = ?4, processed = 1, processed_at = "
                                        "?5 WHERE id = ?6"));
    SHIYE_TRY(upd.bind_all(clean, title, category, tags_json, now, id).run());
  }
  SHIYE_TRY(fts_replace(conn, "entry", std::to_string(id), before->raw_content, clean, title,
                        category, tags_json, ""));
  // A copy of the old row with the four new texts put in, so that the lookups also get the fields
  // that were not passed in, such as the raw text.
  EntryRow after = *before;
  after.clean_content = std::string(clean);
  after.title = std::string(title);
  after.category = std::string(category);
  after.tags = std::string(tags_json);
  SHIYE_TRY(replace_in_lookups(conn, *before, after));
  return tx.commit();
}

// Changes the title, category and tags of an entry and leaves its clean text and processed flag
// alone. Unlike in mark_processed, an unknown id ends in an error.
Status update_entry_meta(Connection& conn, std::int64_t id, std::string_view title,
                         std::string_view category, std::string_view tags_json) {
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Has to come before the UPDATE, or the old title, category and tags would be lost to
  // replace_in_lookups.
  SHIYE_ASSIGN(const auto before, get_entry(conn, id));
  {
    SHIYE_ASSIGN(auto upd, conn.prepare("UPDATE entries SET title = ?1, category = ?2, tags = ?3 "
                                        "WHERE id = ?4"));
    SHIYE_TRY(upd.bind_all(title, category, tags_json, id).run());
  }
  // Filled after the UPDATE and in the same transaction, so its tags are already the new ones,
  // while the two contents are as they were stored.
  IndexedTexts stored;
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT COALESCE(raw_content,''), "
                                      "COALESCE(clean_content,''), COALESCE(tags,'') FROM "
                                      "entries WHERE id = ?1"));
    q.bind(1, id);
    SHIYE_ASSIGN(stored, require_one<IndexedTexts>(q, row_to_indexed_texts));
  }
  if (!before) {
    return fail(std::string(kNoRows));
  }
  SHIYE_TRY(fts_replace(conn, "entry", std::to_string(id), stored.raw_content, stored.clean_content,
                        title, category, stored.tags, ""));
  EntryRow after = *before;
  after.title = std::string(title);
  after.category = std::string(category);
  after.tags = std::string(tags_json);
  SHIYE_TRY(replace_in_lookups(conn, *before, after));
  return tx.commit();
}

Result<std::optional<EntryRow>> get_entry(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(auto q, conn.prepare(kEntrySelect + " FROM entries WHERE id = ?1"));
  q.bind(1, id);
  return collect_one<EntryRow>(q, row_to_entry);
}

Result<std::vector<EntryRow>> entries_for_date(Connection& conn, std::string_view date) {
  SHIYE_ASSIGN(auto q, conn.prepare(kEntrySelect +
                                    " FROM entries WHERE created_at LIKE ?1 ESCAPE '\\' ORDER BY "
                                    "created_at ASC"));
  q.bind(1, escape_like(date) + "%");
  return collect<EntryRow>(q, row_to_entry);
}

// Uses the same day bounds as unprocessed_for_range, but also returns processed entries and those
// without text.
Result<std::vector<EntryRow>> entries_for_range(Connection& conn, std::string_view start,
                                                std::string_view end) {
  SHIYE_ASSIGN(auto q, conn.prepare(kEntrySelect +
                                    " FROM entries WHERE created_at >= ?1 AND created_at <= ?2 "
                                    "ORDER BY created_at ASC"));
  q.bind_all(std::string(start) + " 00:00:00", std::string(end) + " 23:59:59");
  return collect<EntryRow>(q, row_to_entry);
}

// Compares the first ten characters for equality, so only a full date can count; a shorter prefix,
// which entries_for_date would accept, gives 0 here.
Result<std::int64_t> count_entries_on(Connection& conn, std::string_view date) {
  SHIYE_ASSIGN(auto q,
               conn.prepare("SELECT COUNT(*) FROM entries WHERE substr(created_at, 1, 10) = ?1"));
  q.bind(1, date);
  return require_one<std::int64_t>(q, first_integer);
}

namespace {

Result<std::string> row_to_key(const Query& q) {
  return q.text(0);
}

}  // namespace

Result<TreeStats> tree_stats(Connection& conn) {
  // The counts come from entry_counts, kept by the writers. Equal counts
  // keep the order the grouping statements give them: categories by name
  // descending, sources by name ascending.
  TreeStats stats;
  SHIYE_ASSIGN(stats.total_entries, counted_total(conn));
  {
    SHIYE_ASSIGN(const auto categories, counted_categories(conn));
    SHIYE_ASSIGN(const std::int64_t null_count, counted_null_category(conn));
    // NULL (not yet organised) and "" are counted together under "".
    std::int64_t empty_count = null_count;
    // With 3 entries of NULL, 2 of "" and 5 of "work", the loop lists "work" with 5 and raises
    // empty_count from 3 to 5.
    for (const FacetCount& c : categories) {
      if (c.value.empty()) {
        empty_count += c.count;
      } else {
        stats.by_category.push_back({c.value, c.count});
      }
    }
    // Added once, after the loop, so that the two kinds make a single row, and no row at all when
    // both are absent.
    if (empty_count > 0) {
      stats.by_category.push_back({"", empty_count});
    }
    // Larger counts come first, then keys in descending order. In the case above both rows have 5,
    // and "work" goes before "".
    std::sort(stats.by_category.begin(), stats.by_category.end(),
              [](const CountRow& a, const CountRow& b) {
                return a.count != b.count ? a.count > b.count : a.key > b.key;
              });
  }
  {
    SHIYE_ASSIGN(const auto sources, counted_sources(conn));
    for (const FacetCount& c : sources) {
      stats.by_source.push_back({c.value, c.count});
    }
    // Only the counts are compared, so equal sources stay in the order counted_sources gave them
    // only because the sort is stable; std::sort could shuffle them.
    std::stable_sort(stats.by_source.begin(), stats.by_source.end(),
                     [](const CountRow& a, const CountRow& b) { return a.count > b.count; });
  }
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT date FROM summaries ORDER BY date DESC LIMIT 60"));
    SHIYE_ASSIGN(stats.summary_dates, collect<std::string>(q, row_to_key));
  }
  return stats;
}

namespace {

// The page with the plain statements, for what the lookups do not cover.
Result<EntryPage> scanned_entries_page(Connection& conn, const PageFilter& filter,
                                       bool want_total = true) {
  // Only fixed SQL fragments are appended; every user value is a bound
  // parameter.
  std::string condition = " WHERE 1 = 1";
  // Filled in the same order as the "?" marks are appended, since bind_texts goes by position.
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
    // A query that is empty once trimmed adds no condition, so the page is listed as if there were
    // none.
    if (!q.empty()) {
      const std::string pattern = "%" + escape_like(q) + "%";
      condition +=
          " AND (raw_content LIKE ? ESCAPE '\\' OR clean_content LIKE ? ESCAPE '\\' OR title "
          "LIKE ? ESCAPE '\\' OR tags LIKE ? ESCAPE '\\')";
      // One copy for each of the four LIKE tests. A search for 50% becomes %50\%%, where the
      // escaped sign stands for itself and the outer ones match anything.
      params.insert(params.end(), 4, pattern);
    }
  }
  EntryPage page;
  // When no total is wanted, page.total is left for the caller to fill.
  if (want_total) {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM entries" + condition));
    bind_texts(q, params);
    SHIYE_ASSIGN(const std::int64_t total, require_one<std::int64_t>(q, first_integer));
    page.total = static_cast<std::uint64_t>(total);
  }
  SHIYE_ASSIGN(auto q, conn.prepare(kEntrySelect + " FROM entries" + condition +
                                    " ORDER BY created_at DESC LIMIT ? OFFSET ?"));
  // The first free position after the filters: a category and a search make 5 texts, so the limit
  // is ?6 and the offset ?7.
  const int index = bind_texts(q, params);
  // Limit and offset travel as decimal text; SQLite converts them.
  // Beyond SQLite's integer range the text would not convert; such a limit
  // means "all" and such an offset "past the end" anyway.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  q.bind(index, std::to_string(std::min(filter.limit, kMax)));
  q.bind(index + 1, std::to_string(std::min(filter.offset, kMax)));
  SHIYE_ASSIGN(page.entries, collect<EntryRow>(q, row_to_entry));
  return page;
}

// Reads the kept count for the scope instead of counting rows, so it is right only while each
// writer updates the lookups along with the entries.
Result<std::uint64_t> counted_scope(Connection& conn, const EntryScope& scope) {
  std::int64_t count = 0;
  switch (scope.kind) {
    case EntryScope::Kind::kAll: {
      SHIYE_ASSIGN(count, counted_total(conn));
      break;
    }
    case EntryScope::Kind::kCategory: {
      SHIYE_ASSIGN(count, counted_category(conn, scope.value));
      break;
    }
    case EntryScope::Kind::kSource: {
      SHIYE_ASSIGN(count, counted_source(conn, scope.value));
      break;
    }
  }
  return static_cast<std::uint64_t>(count);
}

}  // namespace

// Picks one of three ways. Without search text, the table gives the page and the kept counts give
// the total. With search text, the lookups give the matching ids and the rows are then fetched by
// id. The plain scan serves a filter with both category and source, and a search the lookups
// cannot answer.
Result<EntryPage> list_entries_page(Connection& conn, const PageFilter& filter) {
  if (filter.category && filter.source) {
    return scanned_entries_page(conn, filter);  // the interface never sends both
  }
  EntryScope scope;
  if (filter.category) {
    scope = {EntryScope::Kind::kCategory, *filter.category};
  } else if (filter.source) {
    scope = {EntryScope::Kind::kSource, *filter.source};
  }
  const std::string_view q = filter.query ? trim(*filter.query) : std::string_view();
  if (q.empty()) {
    // The page walks the scope's index; the total is kept in entry_counts.
    PageFilter unsearched = filter;
    // The filter may still hold a query that trims to nothing; it is dropped to match the total,
    // which covers the whole scope.
    unsearched.query.reset();
    SHIYE_ASSIGN(EntryPage page, scanned_entries_page(conn, unsearched, false));
    SHIYE_ASSIGN(page.total, counted_scope(conn, scope));
    return page;
  }
  // No value means that the lookups cannot answer this search, which is not the same as an answer
  // without matches.
  SHIYE_ASSIGN(const auto matches, like_matches(conn, q, LikeColumns::kListed));
  if (!matches) {
    return scanned_entries_page(conn, filter);
  }
  SHIYE_ASSIGN(const IdPage ids,
               newest_members(conn, *matches, scope, filter.offset, filter.limit, true));
  EntryPage page;
  // The total comes from newest_members and not from the number of ids, which cover only the page
  // asked for.
  page.total = ids.total;
  SHIYE_ASSIGN(page.entries, entries_by_ids(conn, ids.ids));
  return page;
}

}  // namespace shiye::db
