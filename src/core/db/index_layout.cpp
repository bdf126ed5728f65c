#include "db/index_layout.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>

#include "db/rows.h"
#include "db/schema.h"
#include "util/logging.h"

namespace shiye::db {
namespace {

Result<bool> marked(Connection& conn) {
  SHIYE_ASSIGN(const std::int64_t version, query_integer(conn, "PRAGMA user_version"));
  // A later layout builds on this one and keeps its own higher number.
  return version >= kKeyedLayoutVersion;
}

Status set_mark(Connection& conn) {
  return conn.exec("PRAGMA user_version = " + std::to_string(kKeyedLayoutVersion));
}

// Documents fts_replace could not address have no row in the index: an
// entry whose id is not positive (its rowid would be a summary's; only
// another program can store one) and a summary without a key.
// (Counted as all minus the others: a plain COUNT(*) reads the smallest
// index, a range on id would read the whole table.)
constexpr const char* kIndexedEntries =
    "SELECT (SELECT COUNT(*) FROM entries) - (SELECT COUNT(*) FROM entries WHERE id <= 0)";
constexpr const char* kIndexedSummaries = "SELECT COUNT(*) FROM summaries WHERE date IS NOT NULL";

// Writes the index from the tables exactly as the store's writers would
// leave it: an entry's texts with "" for NULL (insert_entry, mark_processed
// and update_entry_meta write the same), a summary's content as
// summary_text and "" elsewhere (insert_summary).
Status rebuild_index(Connection& conn, std::int64_t chunk) {
  const auto started = std::chrono::steady_clock::now();
  SHIYE_ASSIGN(const std::int64_t entries, query_integer(conn, kIndexedEntries));
  SHIYE_ASSIGN(const std::int64_t summaries, query_integer(conn, kIndexedSummaries));
  log_lib()->info("全文索引重建开始: {} 条记录, {} 篇汇总", entries, summaries);

  // Dropping the table is the quick way to empty it: deleting the rows of a
  // full-text table one by one reads and un-indexes every one of them. The
  // schema batch then creates it again, empty, and leaves the rest alone.
  SHIYE_TRY(conn.exec("DROP TABLE IF EXISTS entries_fts"));
  SHIYE_TRY(conn.exec(kSchema));

  std::int64_t written = 0;
  std::int64_t after = 0;  // ids below 1 get no row (see kIndexedEntries)
  while (written < entries) {
    SHIYE_ASSIGN(const std::int64_t upto, entry_chunk_end(conn, after, chunk));
    SHIYE_ASSIGN(auto ins, conn.prepare("INSERT INTO entries_fts (rowid, doc_type, doc_id, "
                                        "raw_content, clean_content, title, category, tags, "
                                        "summary_text) "
                                        "SELECT id, 'entry', CAST(id AS TEXT), "
                                        "COALESCE(raw_content, ''), COALESCE(clean_content, ''), "
                                        "COALESCE(title, ''), COALESCE(category, ''), "
                                        "COALESCE(tags, ''), '' "
                                        "FROM entries WHERE id > ?1 AND id <= ?2"));
    SHIYE_TRY(ins.bind_all(after, upto).run());
    const int count = conn.changes();
    if (count == 0) {
      break;  // fewer entries than counted: none are left
    }
    written += count;
    after = upto;
    log_lib()->info("全文索引重建进度: {}/{} 条记录", written, entries);
  }

  SHIYE_TRY(
      conn.exec("INSERT INTO entries_fts (rowid, doc_type, doc_id, raw_content, "
                "clean_content, title, category, tags, summary_text) "
                "SELECT -ROW_NUMBER() OVER (ORDER BY date), 'summary', date, "
                "'', '', '', '', '', COALESCE(content, '') "
                "FROM summaries WHERE date IS NOT NULL"));
  const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
  log_lib()->info("全文索引重建完成: {} 条记录, {} 篇汇总, 用时 {:.1f} 秒", written, summaries,
                  spent.count());
  return {};
}

// What index_is_keyed counts in its one scan of the index.
struct IndexRowCounts {
  std::int64_t misplaced = 0;
  std::int64_t entry_rows = 0;
  std::int64_t summary_rows = 0;
  std::int64_t summary_keys = 0;
};

Result<IndexRowCounts> row_to_index_row_counts(const Query& q) {
  IndexRowCounts counts;
  SHIYE_ASSIGN(counts.misplaced, q.integer(0));
  SHIYE_ASSIGN(counts.entry_rows, q.integer(1));
  SHIYE_ASSIGN(counts.summary_rows, q.integer(2));
  SHIYE_ASSIGN(counts.summary_keys, q.integer(3));
  return counts;
}

}  // namespace

Result<std::int64_t> entry_chunk_end(Connection& conn, std::int64_t after, std::int64_t chunk) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE id > ?1 ORDER BY id LIMIT 1 "
                                    "OFFSET ?2"));
  q.bind_all(after, chunk - 1);
  SHIYE_ASSIGN(const auto end, collect_one<std::int64_t>(q, first_integer));
  return end.value_or(std::numeric_limits<std::int64_t>::max());
}

Result<bool> index_is_keyed(Connection& conn) {
  // Reads doc_type and doc_id of every row once; the texts are not compared
  // (the store's writers and the rebuild write the same texts, so a keyed
  // index written by this program needs nothing). A doc_id stored as a
  // number is not keyed: fts_replace finds rows by their text.
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FILTER (WHERE NOT ("
                                    "(doc_type = 'entry' AND rowid > 0 AND typeof(doc_id) = 'text' "
                                    "AND doc_id = CAST(rowid AS TEXT)) OR "
                                    "(doc_type = 'summary' AND rowid < 0 "
                                    "AND typeof(doc_id) = 'text'))), "
                                    "COUNT(*) FILTER (WHERE doc_type = 'entry'), "
                                    "COUNT(*) FILTER (WHERE doc_type = 'summary'), "
                                    "COUNT(DISTINCT doc_id) FILTER (WHERE doc_type = 'summary') "
                                    "FROM entries_fts"));
  SHIYE_ASSIGN(const IndexRowCounts counted,
               require_one<IndexRowCounts>(q, row_to_index_row_counts));
  // Entry rows are unique by rowid; summary rows need the distinct count.
  // Equal counts then mean one row per document (an orphan row and an
  // unindexed document in the same journal would cancel out, which only a
  // join could tell; the writers produce neither).
  SHIYE_ASSIGN(const std::int64_t entries, query_integer(conn, kIndexedEntries));
  SHIYE_ASSIGN(const std::int64_t summaries, query_integer(conn, kIndexedSummaries));
  return counted.misplaced == 0 && counted.entry_rows == entries &&
         counted.summary_rows == counted.summary_keys && counted.summary_rows == summaries;
}

Result<LayoutStep> ensure_keyed_layout(Connection& conn, std::int64_t chunk) {
  SHIYE_ASSIGN(const bool already, marked(conn));
  if (already) {
    return LayoutStep::kAlreadyMarked;
  }
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Another process may have finished the job while this one waited for
  // the write lock.
  SHIYE_ASSIGN(const bool marked_meanwhile, marked(conn));
  if (marked_meanwhile) {
    return LayoutStep::kAlreadyMarked;
  }
  SHIYE_ASSIGN(const bool keyed, index_is_keyed(conn));
  if (!keyed) {
    SHIYE_TRY(rebuild_index(conn, std::max<std::int64_t>(chunk, 1)));
  }
  SHIYE_TRY(set_mark(conn));
  SHIYE_TRY(tx.commit());
  if (keyed) {
    log_lib()->debug("全文索引已按行号编排");
    return LayoutStep::kMarkedKeyed;
  }
  // The rebuild went through the WAL; give the space back now rather than
  // keep a file the size of the index. Best effort: a reader elsewhere only
  // delays it to a later checkpoint.
  (void)conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  return LayoutStep::kRebuilt;
}

}  // namespace shiye::db
