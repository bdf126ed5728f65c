#include "db/purge.h"

#include <string>
#include <vector>

#include "db/entry_lookup.h"
#include "db/rows.h"

namespace shiye::db {

Status ensure_purge_mark(Connection& conn) {
  // One row at most: every deletion raises `generation`, a purge that has
  // taken away everything up to a generation sets `purged` to it.
  return conn.exec(
      "CREATE TABLE IF NOT EXISTS purge_pending (\n"
      "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
      "    generation INTEGER NOT NULL,\n"
      "    purged INTEGER NOT NULL DEFAULT 0\n"
      ")");
}

Status mark_purge_pending(Connection& conn) {
  SHIYE_ASSIGN(auto q, conn.prepare("INSERT INTO purge_pending (id, generation) VALUES (1, 1) "
                                    "ON CONFLICT (id) DO UPDATE SET generation = generation + 1"));
  return q.run();
}

Result<std::optional<std::int64_t>> pending_purge(Connection& conn) {
  SHIYE_ASSIGN(
      auto q,
      conn.prepare("SELECT generation FROM purge_pending WHERE id = 1 AND generation > purged"));
  SHIYE_ASSIGN(const bool found, q.step());
  if (!found) {
    return std::optional<std::int64_t>();
  }
  SHIYE_ASSIGN(const std::int64_t generation, q.integer(0));
  return std::optional<std::int64_t>(generation);
}

Result<bool> merge_step(Connection& conn, const char* index, int pages) {
  // FTS5's incremental merge: a negative page count first puts every segment
  // on one level, so that repeated steps end in a single segment, the one
  // merge that drops deletion markers together with what they delete. A step
  // that finds nothing to merge changes fewer than two rows.
  const std::string table(index);
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  const sqlite3_int64 before = sqlite3_total_changes64(conn.handle());
  SHIYE_ASSIGN(
      auto q, conn.prepare("INSERT INTO " + table + " (" + table + ", rank) VALUES ('merge', ?1)"));
  q.bind(1, std::int64_t{-pages});
  SHIYE_TRY(q.run());
  const sqlite3_int64 written = sqlite3_total_changes64(conn.handle()) - before;
  SHIYE_TRY(tx.commit());
  return written >= 2;
}

Status record_purged(Connection& conn, std::int64_t generation) {
  SHIYE_ASSIGN(auto q, conn.prepare("UPDATE purge_pending SET purged = max(purged, ?1) "
                                    "WHERE id = 1"));
  q.bind(1, generation);
  return q.run();
}

Result<bool> checkpoint_and_truncate(Connection& conn) {
  int log_frames = 0;
  int copied_frames = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           &log_frames, &copied_frames);
  if (rc == SQLITE_BUSY) {
    return false;
  }
  if (rc != SQLITE_OK) {
    return fail(conn.error_message());
  }
  return true;
}

Status clear_request_excerpts(Connection& conn, std::span<const std::int64_t> entry_ids) {
  if (entry_ids.empty()) {
    return {};
  }
  // A list that is not JSON (a row from elsewhere) names no entry rather
  // than failing the deletion.
  SHIYE_ASSIGN(auto q,
               conn.prepare("UPDATE ai_requests SET error = '' WHERE error <> '' AND EXISTS ("
                            "SELECT 1 FROM json_each(CASE WHEN json_valid(ai_requests.entry_ids) "
                            "THEN ai_requests.entry_ids ELSE '[]' END) AS e "
                            "WHERE e.value IN (SELECT value FROM json_each(?1)))"));
  q.bind(1, id_array(std::vector<std::int64_t>(entry_ids.begin(), entry_ids.end())));
  return q.run();
}

}  // namespace shiye::db
