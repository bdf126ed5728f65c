/*
 * Stores reports under a text key and reads them back, one or all; a write puts the row and its
 * search index text in one transaction, so that neither is committed without the other.
 */
#include "db/summaries.h"

#include <string>

#include "db/entries.h"

namespace shiye::db {

Status insert_summary(Connection& conn, const Clock& clock, std::string_view key,
                      std::string_view content, std::string_view markdown_path) {
  const std::string now = now_str(clock);
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  {
    // To SQLite a replacement is a fresh insert: created_at restarts, and the sync_report_written
    // trigger fires again and marks the report pending for the other devices.
    SHIYE_ASSIGN(auto q, conn.prepare("INSERT OR REPLACE INTO summaries (date, content, "
                                      "markdown_path, status, created_at) VALUES (?1, ?2, ?3, "
                                      "'done', ?4)"));
    SHIYE_TRY(q.bind_all(key, content, markdown_path, now).run());
  }
  // The report's text goes in the last column, the one that entries leave empty.
  SHIYE_TRY(fts_replace(conn, "summary", key, "", "", "", "", "", content));
  return tx.commit();
}

Result<std::optional<SummaryRow>> get_summary(Connection& conn, std::string_view key) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT date, content, markdown_path, status, created_at FROM "
                                    "summaries WHERE date = ?1"));
  q.bind(1, key);
  return collect_one<SummaryRow>(q, row_to_summary);
}

Result<std::vector<SummaryRow>> all_summaries(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT date, content, markdown_path, status, created_at FROM "
                                    "summaries ORDER BY date DESC"));
  return collect<SummaryRow>(q, row_to_summary);
}

}  // namespace shiye::db
