/*
 * Gets the FTS5 interface by binding the address of a local pointer for fts5() to fill; if prepare
 * or the call fails, it stays null and becomes an error.
 */
#include "db/fts5.h"

namespace shiye::db {

Result<fts5_api*> fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  if (api == nullptr || api->iVersion < 2) {
    return fail("SQLite has no FTS5 (needed by the search index)");
  }
  return api;
}

}  // namespace shiye::db
