// Crash helper for the journal tests: opens a journal, then runs one store
// write and kills itself with SIGKILL at a chosen change to the full-text
// index's own tables, the way a power cut or `kill -9` would stop it.
//
//   journal_kill_writer JOURNAL OPERATION [TABLE ROWID]
//
// OPERATION is insert_entry, mark_processed, update_entry_meta or
// insert_summary (each on entry 1 / report 2025-03-06 with fixed texts, the
// kill armed once the journal is open), or open (the kill armed from the
// start, so it lands inside the layout step of open_journal). The process
// dies at the first change to one of the index's tables, or with TABLE and
// ROWID at the first change to that row. It exits 0 when it never gets
// there and 2 on a store error.

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/entries.h"
#include "db/schema.h"
#include "db/summaries.h"
#include "util/time.h"

namespace {

// Tables FTS5 keeps for entries_fts (content, docsize, data, idx, config);
// the update hook reports changes to the ones that have rowids.
constexpr std::string_view kShadowPrefix = "entries_fts_";

bool armed = false;
std::optional<std::pair<std::string, sqlite3_int64>> kill_at;

void on_change(void*, int, const char*, const char* table, sqlite3_int64 rowid) {
  const std::string_view name = table;
  if (!armed || name.substr(0, kShadowPrefix.size()) != kShadowPrefix) {
    return;
  }
  if (!kill_at || (name == kill_at->first && rowid == kill_at->second)) {
    std::raise(SIGKILL);
  }
}

// Runs for every connection the process opens, so the hook is in place
// before open_journal runs a single statement.
int install_hook(sqlite3* db, char**, const sqlite3_api_routines*) {
  sqlite3_update_hook(db, on_change, nullptr);
  return SQLITE_OK;
}

shiye::Status run(shiye::db::Connection& conn, std::string_view op) {
  const shiye::SystemClock clock;
  if (op == "insert_entry") {
    const auto id =
        shiye::db::insert_entry(conn, clock, "written by the killed writer", "manual", true);
    return id.ok() ? shiye::Status{} : shiye::Status{shiye::fail(id.error())};
  }
  if (op == "mark_processed") {
    return shiye::db::mark_processed(conn, clock, 1, "cleaned by the killed writer", "killed title",
                                     "代码", R"(["killed"])");
  }
  if (op == "update_entry_meta") {
    return shiye::db::update_entry_meta(conn, 1, "killed title", "链接", R"(["killed"])");
  }
  if (op == "insert_summary") {
    return shiye::db::insert_summary(conn, clock, "2025-03-06", "report by the killed writer",
                                     "/killed.md");
  }
  return shiye::fail("unknown operation: " + std::string(op));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s JOURNAL OPERATION [TABLE ROWID]\n", argv[0]);
    return 2;
  }
  const std::string_view op = argv[2];
  if (argc == 5) {
    kill_at.emplace(argv[3], std::strtoll(argv[4], nullptr, 10));
  }
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(install_hook));
  armed = op == "open";
  auto conn = shiye::db::open_journal(argv[1]);
  if (!conn.ok()) {
    std::fprintf(stderr, "open: %s\n", conn.error().c_str());
    return 2;
  }
  if (op == "open") {
    return 0;
  }
  armed = true;
  const shiye::Status status = run(**conn, op);
  if (!status.ok()) {
    std::fprintf(stderr, "%s: %s\n", std::string(op).c_str(), status.error().c_str());
    return 2;
  }
  return 0;
}
