/*
 * Pairs the journal's connection with a second one on the same file; failing to open it costs the
 * search its helper and nothing else.
 */
#include "db/search_readers.h"

#include <spdlog/spdlog.h>

#include "db/schema.h"

namespace shiye::db {

SearchReaders SearchReaders::beside(Connection& main) {
  const char* path = sqlite3_db_filename(main.handle(), "main");
  // SQLite reports an empty name for an in-memory or temporary database, which a second connection
  // could not open by path.
  if (path == nullptr || *path == '\0') {
    return SearchReaders(main);
  }
  auto opened = open_journal_reader(path);
  if (!opened.ok()) {
    spdlog::debug("search helper connection: {}", opened.error());
    return SearchReaders(main);
  }
  return SearchReaders(main, std::move(*opened));
}

}  // namespace shiye::db
