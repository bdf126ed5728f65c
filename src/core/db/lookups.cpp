/*
 * Keeps the search and count structures beside the journal's tables in step with the entries: two
 * plain indexes, character-pair indexes, flags for texts the full-text index and LIKE may read
 * differently, and ready-made counts. ensure_lookups builds them in bulk when they are missing or
 * of an older layout; afterwards the add, replace and remove functions apply each change, and the
 * counted functions read the counts back. The pair tokenizer and SQL function must be registered
 * on the connection before anything is built or written. The per-entry functions open no
 * transaction, so the caller has to hold one for an entry and its lookups to change together.
 */
#include "db/lookups.h"

#include <chrono>
#include <iterator>
#include <limits>

#include "db/index_layout.h"
#include "db/lookup_text.h"
#include "db/match_collector.h"
#include "db/pair_tokenizer.h"
#include "db/rows.h"
#include "util/logging.h"

namespace shiye::db {
namespace {

// Every structure beside the journal's tables, once: creating, checking and
// dropping them all read this list, so none can be left out of one of them.
// A structure that is missing or left over from an earlier layout makes the
// next open drop them all and build them again (a contentless full-text table
// would otherwise keep the stale tokens of a second row at the same rowid).
struct LookupStructure {
  // Has to equal the name inside `create`: dropping and the presence check go by this one,
  // creating by the other.
  const char* name;
  const char* kind;  // "INDEX" or "TABLE", as DROP names it
  const char* create;
};

constexpr LookupStructure kLookupStructures[] = {
    {"entries_by_category", "INDEX",
     "CREATE INDEX IF NOT EXISTS entries_by_category ON entries(category, created_at)"},
    {"entries_by_source", "INDEX",
     "CREATE INDEX IF NOT EXISTS entries_by_source ON entries(source, created_at)"},
    {"entry_counts", "TABLE", R"sql(
CREATE TABLE IF NOT EXISTS entry_counts (
    facet TEXT NOT NULL,
    value TEXT NOT NULL,
    n INTEGER NOT NULL,
    PRIMARY KEY (facet, value)
) WITHOUT ROWID)sql"},
    {"entry_index_flags", "TABLE", R"sql(
CREATE TABLE IF NOT EXISTS entry_index_flags (
    id INTEGER PRIMARY KEY,
    flags INTEGER NOT NULL
))sql"},
    {"entry_pairs", "TABLE", R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS entry_pairs USING fts5(
    raw_content,
    content = '',
    detail = 'none',
    tokenize = 'shiye_pairs'
))sql"},
    {"entry_meta_pairs", "TABLE", R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS entry_meta_pairs USING fts5(
    clean_content,
    title,
    tags,
    content = '',
    detail = 'none',
    tokenize = 'shiye_pairs'
))sql"},
};

// Leaves a structure that exists as it is, whatever its columns, so build_lookups drops them all
// first.
Status create_lookup_structures(Connection& conn) {
  for (const LookupStructure& structure : kLookupStructures) {
    SHIYE_TRY(conn.exec(structure.create));
  }
  return {};
}

Status drop_lookup_structures(Connection& conn) {
  for (const LookupStructure& structure : kLookupStructures) {
    SHIYE_TRY(conn.exec(std::string("DROP ") + structure.kind + " IF EXISTS " + structure.name));
  }
  return {};
}

// Facets of entry_counts.
constexpr const char* kTotal = "total";
constexpr const char* kCategory = "category";
// An entry with no category is counted under a facet of its own, because `value` cannot be NULL
// and a category that is the empty string must stay distinct from none.
constexpr const char* kNullCategory = "category-null";
constexpr const char* kSource = "source";

// Gives the same text as the COALESCE(..., '') of the bulk statements. The two must agree, since a
// row built in bulk may later be removed with the text from here.
std::string text_or_empty(const std::optional<std::string>& text) {
  return text.value_or("");
}

// The flags of one entry, joined over all its texts: a malformed title (1) and a NUL byte in the
// raw text (2) give 3. Covers the same five columns as shiye_index_disagreement, so that single
// writes and bulk builds store the same flags.
int disagreement_of(const EntryRow& entry) {
  int flags = index_disagreement(entry.raw_content);
  for (const auto* column : {&entry.clean_content, &entry.title, &entry.category, &entry.tags}) {
    if (*column) {
      flags |= index_disagreement(**column);
    }
  }
  return flags;
}

// shiye_index_disagreement(raw, clean, title, category, tags): the flags of
// one entry, for building entry_index_flags with one statement.
void disagreement_function(sqlite3_context* context, int argc, sqlite3_value** argv) {
  int flags = 0;
  for (int i = 0; i < argc; ++i) {
    // A NULL column adds no flag, just as disagreement_of skips an unset one.
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) {
      continue;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
    // Asked for after sqlite3_value_text, which may convert the value and so change its length.
    // The byte count also keeps what follows a NUL byte, which index_disagreement has to see.
    const int bytes = sqlite3_value_bytes(argv[i]);
    flags |= index_disagreement(std::string_view(text, static_cast<std::size_t>(bytes)));
  }
  sqlite3_result_int(context, flags);
}

// The pair indexes keep no copy of the texts: removing a document's tokens
// takes the very texts it was written with. The raw text never changes, so
// it has an index of its own, written once; the organised texts are
// rewritten on every change.
Status add_raw_pairs(Connection& conn, const EntryRow& entry) {
  // The rowid is the entry id, so a match in the index names its entry directly.
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT INTO entry_pairs (rowid, raw_content) VALUES (?1, "
                                    "?2)"));
  return q.bind_all(entry.id, entry.raw_content).run();
}

// Tests for presence, not for content: a title set to the empty string still counts. The bulk
// statements use the same rule with IS NOT NULL, so both agree on which entries have a row.
bool has_meta(const EntryRow& entry) {
  return entry.clean_content || entry.title || entry.tags;
}

// Adds or removes the row of an entry's organised texts. For a removal, `entry` must hold the
// texts as they were last indexed, not the new ones.
Status write_meta_pairs(Connection& conn, const EntryRow& entry, bool remove) {
  if (!has_meta(entry)) {
    return {};  // an entry never organised nor edited has no row there
  }
  // Writing 'delete' into the column named after the table is FTS5's command for taking a row's
  // tokens out; an ordinary DELETE is not available on a contentless table of this kind.
  SHIYE_ASSIGN(auto q, conn.prepare(remove ? "INSERT INTO entry_meta_pairs (entry_meta_pairs, "
                                             "rowid, clean_content, title, tags) VALUES "
                                             "('delete', ?1, ?2, ?3, ?4)"
                                           : "INSERT INTO entry_meta_pairs (rowid, "
                                             "clean_content, title, tags) VALUES (?1, ?2, ?3, "
                                             "?4)"));
  return q
      .bind_all(entry.id, text_or_empty(entry.clean_content), text_or_empty(entry.title),
                text_or_empty(entry.tags))
      .run();
}

// Only entries with some flag set have a row, so a missing row means 0. Going from 0 to 2 stores a
// row with 2, from 3 to 0 deletes it, and equal values cost no write.
Status write_flags(Connection& conn, std::int64_t id, int before, int after) {
  if (before == after) {
    return {};
  }
  if (after == 0) {
    SHIYE_ASSIGN(auto del, conn.prepare("DELETE FROM entry_index_flags WHERE id = ?1"));
    return del.bind(1, id).run();
  }
  SHIYE_ASSIGN(auto put, conn.prepare("INSERT OR REPLACE INTO entry_index_flags (id, flags) "
                                      "VALUES (?1, ?2)"));
  return put.bind_all(id, std::int64_t{after}).run();
}

// Moves one entry from one count to another in a single statement. A count
// that drops to 0 stays as a row; readers skip it.
Status move_count(Connection& conn, const char* facet_from, const std::string& from,
                  const char* facet_to, const std::string& to) {
  // Either row may be new, hence the upsert: with 5 under `from` and none under `to`, the first
  // becomes 4 and the second is inserted as 1.
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT INTO entry_counts (facet, value, n) VALUES (?1, ?2, "
                                    "-1), (?3, ?4, 1) ON CONFLICT (facet, value) DO UPDATE SET n "
                                    "= n + excluded.n"));
  return q.bind_all(facet_from, from, facet_to, to).run();
}

const char* category_facet(const std::optional<std::string>& category) {
  return category ? kCategory : kNullCategory;
}

// A value never counted has no row and gives 0, the same as one whose count has dropped to 0.
Result<std::int64_t> facet_count(Connection& conn, const char* facet, const std::string& value) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT n FROM entry_counts WHERE facet = ?1 AND value = ?2"));
  q.bind_all(facet, value);
  SHIYE_ASSIGN(const auto count, collect_one<std::int64_t>(q, first_integer));
  return count.value_or(0);
}

Result<std::vector<FacetCount>> facet_counts(Connection& conn, const char* facet) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT value, n FROM entry_counts WHERE facet = ?1 AND n > 0 "
                                    "ORDER BY value"));
  q.bind(1, facet);
  return collect<FacetCount>(q, [](const Query& row) -> Result<FacetCount> {
    FacetCount count;
    SHIYE_ASSIGN(count.value, row.text(0));
    SHIYE_ASSIGN(count.count, row.integer(1));
    return count;
  });
}

// True only when the layout number is high enough and all the listed names exist, so a structure
// dropped by another program also leads to a rebuild. Only names are checked, not definitions: a
// changed definition needs a higher kLookupLayoutVersion to be noticed.
Result<bool> lookups_present(Connection& conn) {
  SHIYE_ASSIGN(const std::int64_t version, query_integer(conn, "PRAGMA user_version"));
  if (version < kLookupLayoutVersion) {
    return false;
  }
  std::string names;
  for (const LookupStructure& structure : kLookupStructures) {
    names += std::string(names.empty() ? "'" : ", '") + structure.name + "'";
  }
  // The names come from the constant list above, so they can be put into the statement as they
  // are. The tables FTS5 creates for its own storage have longer names and do not add to the
  // count.
  SHIYE_ASSIGN(
      const std::int64_t found,
      query_integer(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name IN (" + names + ")"));
  return found == static_cast<std::int64_t>(std::size(kLookupStructures));
}

// Fills entry_counts from the whole table. These are plain inserts without conflict handling, so
// the table must be empty, as it is right after being created again.
Status build_counts(Connection& conn) {
  struct Count {
    const char* facet;
    const char* select;  // value and count rows
  } counts[] = {
      {kTotal, "SELECT '', COUNT(*) FROM entries HAVING COUNT(*) > 0"},
      {kCategory,
       "SELECT category, COUNT(*) FROM entries WHERE category IS NOT NULL GROUP BY category"},
      {kNullCategory,
       "SELECT '', COUNT(*) FROM entries WHERE category IS NULL HAVING COUNT(*) > 0"},
      {kSource, "SELECT source, COUNT(*) FROM entries GROUP BY source"},
  };
  for (const Count& count : counts) {
    // Each select yields the value and its count, and ?1 puts the facet in front to make the three
    // columns.
    SHIYE_ASSIGN(auto q, conn.prepare(std::string("INSERT INTO entry_counts (facet, value, n) "
                                                  "SELECT ?1, * FROM (") +
                                      count.select + ")"));
    SHIYE_TRY(q.bind(1, count.facet).run());
  }
  return {};
}

// Rebuilds everything from the entries table, in the caller's transaction. Entries are read in
// ranges of ids so that no statement handles more than `chunk` of them: 120 entries in chunks of
// 50 take three passes of 50, 50 and 20.
Status build_lookups(Connection& conn, std::int64_t chunk) {
  const auto started = std::chrono::steady_clock::now();
  SHIYE_ASSIGN(const std::int64_t entries, query_integer(conn, "SELECT COUNT(*) FROM entries"));
  log_lib()->info("搜索索引建立开始: {} 条记录", entries);
  SHIYE_TRY(drop_lookup_structures(conn));
  SHIYE_TRY(create_lookup_structures(conn));
  SHIYE_TRY(build_counts(conn));
  log_lib()->info("搜索索引建立进度: 分类与计数完成");

  std::int64_t written = 0;
  // Starts from the lowest number rather than 0, because entries with ids of 0 or below are
  // counted and indexed here too, unlike in the main full-text index.
  std::int64_t after = std::numeric_limits<std::int64_t>::min();
  while (written < entries) {
    SHIYE_ASSIGN(const std::int64_t upto, entry_chunk_end(conn, after, chunk));
    SHIYE_ASSIGN(auto pairs, conn.prepare("INSERT INTO entry_pairs (rowid, raw_content) SELECT "
                                          "id, raw_content FROM entries WHERE id > ?1 AND id <= "
                                          "?2"));
    SHIYE_TRY(pairs.bind_all(after, upto).run());
    // Taken before the next statements run, since each of them replaces the number of changed
    // rows. This insert is the one that writes a row for every entry of the range; the other two
    // skip some.
    const int count = conn.changes();
    SHIYE_ASSIGN(auto meta, conn.prepare("INSERT INTO entry_meta_pairs (rowid, clean_content, "
                                         "title, tags) SELECT id, COALESCE(clean_content, ''), "
                                         "COALESCE(title, ''), COALESCE(tags, '') FROM entries "
                                         "WHERE id > ?1 AND id <= ?2 AND (clean_content IS NOT "
                                         "NULL OR title IS NOT NULL OR tags IS NOT NULL)"));
    SHIYE_TRY(meta.bind_all(after, upto).run());
    SHIYE_ASSIGN(auto flags,
                 conn.prepare("INSERT INTO entry_index_flags (id, flags) SELECT id, f FROM "
                              "(SELECT id, shiye_index_disagreement(raw_content, clean_content, "
                              "title, category, tags) AS f FROM entries WHERE id > ?1 AND id <= "
                              "?2) WHERE f != 0"));
    SHIYE_TRY(flags.bind_all(after, upto).run());
    // Guards against an endless loop: if no entry was left in the range, `written` would never
    // reach `entries`.
    if (count == 0) {
      break;
    }
    written += count;
    after = upto;
    log_lib()->info("搜索索引建立进度: {}/{} 条记录", written, entries);
  }
  // One segment each: built in chunks, the indexes would otherwise keep
  // segments of every size, and a later small write could set off a merge
  // of the big ones.
  SHIYE_TRY(
      conn.exec("INSERT INTO entry_pairs (entry_pairs) VALUES ('optimize'); "
                "INSERT INTO entry_meta_pairs (entry_meta_pairs) VALUES ('optimize');"));
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  log_lib()->info("搜索索引建立完成: {} 条记录, 用时 {:.1f} 秒", written, spent.count());
  return {};
}

// One statement for the three counts an entry is part of (total, its
// category, its source): +1 when it comes, -1 when it goes.
Status step_counts(Connection& conn, const EntryRow& entry, int step) {
  // The facets 'total' and 'source' are spelled out here and must stay equal to kTotal and
  // kSource, which the readers use. A new source or category gets its row from the insert, an
  // existing one is changed by `step`.
  SHIYE_ASSIGN(auto upsert, conn.prepare("INSERT INTO entry_counts (facet, value, n) VALUES "
                                         "('total', '', ?4), (?1, ?2, ?4), ('source', ?3, ?4) ON "
                                         "CONFLICT (facet, value) DO UPDATE SET n = n + ?4"));
  return upsert
      .bind_all(category_facet(entry.category), entry.category.value_or(""), entry.source, step)
      .run();
}

}  // namespace

// Registrations belong to one connection and are not stored in the file, so each connection that
// writes lookups needs this call. It has to come before ensure_lookups, whose tables name the
// tokenizer and whose flags statement calls the function.
Status register_lookup_functions(Connection& conn) {
  SHIYE_TRY(register_pair_tokenizer(conn.handle()));
  SHIYE_TRY(register_ranking_function(conn.handle()));
  if (sqlite3_create_function(conn.handle(), "shiye_index_disagreement", 5,
                              SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, disagreement_function,
                              nullptr, nullptr) != SQLITE_OK) {
    return fail(conn.error_message());
  }
  return {};
}

// For an entry just inserted and not yet in the lookups: a second call would count it twice. Its
// flags start from 0 because it has no flags row yet.
Status add_to_lookups(Connection& conn, const EntryRow& entry) {
  SHIYE_TRY(add_raw_pairs(conn, entry));
  SHIYE_TRY(write_meta_pairs(conn, entry, false));
  SHIYE_TRY(step_counts(conn, entry, 1));
  return write_flags(conn, entry.id, 0, disagreement_of(entry));
}

// Expects every entry with an id above `after` to be new to the lookups; any already there would
// be counted again.
Status add_entries_to_lookups(Connection& conn, std::int64_t after) {
  // The statements of build_lookups, over the new entries only; the counts
  // are added to those already there.
  SHIYE_ASSIGN(auto pairs, conn.prepare("INSERT INTO entry_pairs (rowid, raw_content) SELECT id, "
                                        "raw_content FROM entries WHERE id > ?1"));
  SHIYE_TRY(pairs.bind(1, after).run());
  SHIYE_ASSIGN(auto meta, conn.prepare("INSERT INTO entry_meta_pairs (rowid, clean_content, title, "
                                       "tags) SELECT id, COALESCE(clean_content, ''), "
                                       "COALESCE(title, ''), COALESCE(tags, '') FROM entries WHERE "
                                       "id > ?1 AND (clean_content IS NOT NULL OR title IS NOT "
                                       "NULL OR tags IS NOT NULL)"));
  SHIYE_TRY(meta.bind(1, after).run());
  SHIYE_ASSIGN(auto flags, conn.prepare("INSERT INTO entry_index_flags (id, flags) SELECT id, f "
                                        "FROM (SELECT id, shiye_index_disagreement(raw_content, "
                                        "clean_content, title, category, tags) AS f FROM entries "
                                        "WHERE id > ?1) WHERE f != 0"));
  SHIYE_TRY(flags.bind(1, after).run());
  // Each new entry gives three rows, which are then grouped: three entries, two of category "a"
  // and one without, add 3 to the total, 2 to "a" and 1 to the null category. "WHERE true" is
  // needed because SQLite could otherwise read the ON of ON CONFLICT as a join condition.
  SHIYE_ASSIGN(auto counts,
               conn.prepare("INSERT INTO entry_counts (facet, value, n) SELECT facet, value, "
                            "COUNT(*) FROM (SELECT 'total' AS facet, '' AS value FROM entries "
                            "WHERE id > ?1 UNION ALL SELECT CASE WHEN category IS NULL THEN "
                            "'category-null' ELSE 'category' END, COALESCE(category, '') FROM "
                            "entries WHERE id > ?1 UNION ALL SELECT 'source', source FROM entries "
                            "WHERE id > ?1) WHERE true GROUP BY facet, value ON CONFLICT (facet, "
                            "value) DO UPDATE SET n = n + excluded.n"));
  return counts.bind(1, after).run();
}

// `before` must be the entry as it was last indexed and `after` the same entry with its new
// values, under the same id.
Status replace_in_lookups(Connection& conn, const EntryRow& before, const EntryRow& after) {
  if (before.raw_content != after.raw_content) {
    return fail("the raw text of an entry does not change");
  }
  // The old tokens go first, while their exact texts are at hand; adding the new row alone would
  // leave the old words findable.
  SHIYE_TRY(write_meta_pairs(conn, before, true));
  SHIYE_TRY(write_meta_pairs(conn, after, false));
  // An unset category and an empty one compare as different, so the entry moves between the two
  // facets even though the value is "" in both.
  if (before.category != after.category) {
    SHIYE_TRY(move_count(conn, category_facet(before.category), before.category.value_or(""),
                         category_facet(after.category), after.category.value_or("")));
  }
  if (before.source != after.source) {
    SHIYE_TRY(move_count(conn, kSource, before.source, kSource, after.source));
  }
  return write_flags(conn, before.id, disagreement_of(before), disagreement_of(after));
}

// `entry` must hold the row as last indexed, so read it before the entry itself is deleted or
// changed.
Status remove_from_lookups(Connection& conn, const EntryRow& entry) {
  {
    // Contentless: the tokens go only when given the very text they came from.
    SHIYE_ASSIGN(auto raw, conn.prepare("INSERT INTO entry_pairs (entry_pairs, rowid, raw_content) "
                                        "VALUES ('delete', ?1, ?2)"));
    SHIYE_TRY(raw.bind_all(entry.id, entry.raw_content).run());
  }
  SHIYE_TRY(write_meta_pairs(conn, entry, true));
  SHIYE_TRY(step_counts(conn, entry, -1));
  SHIYE_ASSIGN(auto flags, conn.prepare("DELETE FROM entry_index_flags WHERE id = ?1"));
  return flags.bind(1, entry.id).run();
}

// Checks without a lock first, so that an ordinary start writes nothing. ensure_keyed_layout
// should have run before: both layouts share user_version, and once the higher number is set here,
// that function takes its own mark as present and skips its check.
Result<LookupStep> ensure_lookups(Connection& conn, std::int64_t chunk) {
  SHIYE_ASSIGN(const bool present, lookups_present(conn));
  if (present) {
    return LookupStep::kPresent;
  }
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Another process may have built them while this one waited for the lock.
  SHIYE_ASSIGN(const bool built_meanwhile, lookups_present(conn));
  if (built_meanwhile) {
    return LookupStep::kPresent;
  }
  // A chunk below 1 is raised to 1, so each pass covers at least one entry.
  SHIYE_TRY(build_lookups(conn, std::max<std::int64_t>(chunk, 1)));
  SHIYE_ASSIGN(const std::int64_t version, query_integer(conn, "PRAGMA user_version"));
  // Only ever raises the number, so a journal marked by a later layout keeps its mark when a
  // missing structure is rebuilt.
  if (version < kLookupLayoutVersion) {
    SHIYE_TRY(conn.exec("PRAGMA user_version = " + std::to_string(kLookupLayoutVersion)));
  }
  // The structures and the layout number become visible together, so an interrupted build is
  // started over at the next open. The checkpoint has to wait until after the commit, and its
  // result is ignored because it only shrinks the WAL file.
  SHIYE_TRY(tx.commit());
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return LookupStep::kBuilt;
}

Result<std::int64_t> counted_total(Connection& conn) {
  return facet_count(conn, kTotal, "");
}

// Lists the categories in use, in order of name; entries without a category are not among them and
// come from counted_null_category.
Result<std::vector<FacetCount>> counted_categories(Connection& conn) {
  return facet_counts(conn, kCategory);
}

Result<std::int64_t> counted_null_category(Connection& conn) {
  return facet_count(conn, kNullCategory, "");
}

Result<std::int64_t> counted_category(Connection& conn, const std::string& category) {
  return facet_count(conn, kCategory, category);
}

Result<std::vector<FacetCount>> counted_sources(Connection& conn) {
  return facet_counts(conn, kSource);
}

Result<std::int64_t> counted_source(Connection& conn, const std::string& source) {
  return facet_count(conn, kSource, source);
}

}  // namespace shiye::db
