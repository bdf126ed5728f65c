#include "db/removal.h"

#include <algorithm>
#include <string>

#include "db/entries.h"
#include "db/images.h"
#include "db/lookups.h"
#include "db/purge.h"
#include "db/rows.h"

namespace shiye::db {
namespace {

// One entry and what is kept for it; the caller holds the transaction.
// False when there is no such entry.
Result<bool> delete_one(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(const auto entry, get_entry(conn, id));
  if (!entry) {
    return false;
  }
  // The lookups are told first: removing pair tokens needs the stored texts.
  SHIYE_TRY(remove_from_lookups(conn, *entry));
  {
    // An entry's full-text row sits at its id (the keyed layout).
    SHIYE_ASSIGN(auto fts, conn.prepare("DELETE FROM entries_fts WHERE rowid = ?1 AND doc_type = "
                                        "'entry' AND doc_id = ?2"));
    SHIYE_TRY(fts.bind_all(id, std::to_string(id)).run());
  }
  SHIYE_ASSIGN(auto row, conn.prepare("DELETE FROM entries WHERE id = ?1"));
  SHIYE_TRY(row.bind(1, id).run());
  return true;
}

}  // namespace

Result<std::vector<std::int64_t>> delete_entries(Connection& conn,
                                                 std::span<const std::int64_t> ids) {
  std::vector<std::int64_t> wanted(ids.begin(), ids.end());
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  std::vector<std::int64_t> deleted;
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  // Read before the rows go; the files go once the deletion is committed.
  SHIYE_ASSIGN(const std::vector<std::string> images, image_hashes_of(conn, wanted));
  for (const std::int64_t id : wanted) {
    SHIYE_ASSIGN(const bool found, delete_one(conn, id));
    if (found) {
      deleted.push_back(id);
    }
  }
  if (!deleted.empty()) {
    // The texts are gone from the tables; what the indexes and the request
    // log still hold of them goes with the purge this marks (db/purge.h).
    SHIYE_TRY(clear_request_excerpts(conn, deleted));
    SHIYE_TRY(mark_purge_pending(conn));
  }
  SHIYE_TRY(tx.commit());
  // A file another entry still shows (the same image copied on another day)
  // stays. Should the program end before this, the start-up sweep takes
  // the file no row refers to away.
  SHIYE_ASSIGN(const std::int64_t files, remove_unused_image_files(conn, images));
  (void)files;
  return deleted;
}

Result<std::int64_t> count_entries_since(Connection& conn, std::string_view since) {
  SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM entries WHERE created_at >= ?1"));
  q.bind(1, since);
  return require_one<std::int64_t>(q, first_integer);
}

Result<std::vector<std::int64_t>> delete_entries_since(Connection& conn, std::string_view since) {
  // Chosen inside the transaction, so an entry a writer elsewhere adds
  // meanwhile is either counted and deleted or left alone.
  SHIYE_ASSIGN(auto tx, Transaction::begin(conn));
  std::vector<std::int64_t> ids;
  {
    SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries WHERE created_at >= ?1"));
    q.bind(1, since);
    SHIYE_ASSIGN(ids, collect<std::int64_t>(q, first_integer));
  }
  SHIYE_ASSIGN(auto deleted, delete_entries(conn, ids));
  SHIYE_TRY(tx.commit());
  return deleted;
}

}  // namespace shiye::db
