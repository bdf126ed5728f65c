#include "db/schema.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "db/images.h"
#include "db/index_layout.h"
#include "db/lookups.h"
#include "db/purge.h"
#include "db/sync_items.h"

namespace shiye::db {

const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    raw_content TEXT NOT NULL,
    content_hash TEXT NOT NULL UNIQUE,
    clean_content TEXT,
    title TEXT,
    category TEXT,
    tags TEXT,
    source TEXT NOT NULL DEFAULT 'clipboard',
    processed INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    processed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_entries_created ON entries(created_at);
CREATE INDEX IF NOT EXISTS idx_entries_processed ON entries(processed);
CREATE INDEX IF NOT EXISTS idx_entries_source ON entries(source);
CREATE TABLE IF NOT EXISTS summaries (
    date TEXT PRIMARY KEY,
    content TEXT NOT NULL,
    markdown_path TEXT,
    status TEXT NOT NULL DEFAULT 'done',
    created_at TEXT NOT NULL
);
CREATE VIRTUAL TABLE IF NOT EXISTS entries_fts USING fts5(
    doc_type,
    doc_id UNINDEXED,
    raw_content,
    clean_content,
    title,
    category,
    tags,
    summary_text,
    tokenize = 'trigram'
);
CREATE TABLE IF NOT EXISTS reminders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    kind TEXT NOT NULL,
    time_of_day TEXT NOT NULL,
    weekday INTEGER,
    fire_date TEXT,
    next_fire_at TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1,
    last_fired_at TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_reminders_next_fire ON reminders(enabled, next_fire_at);
)sql";

const char* const kAiRequestLogSchema = R"sql(
CREATE TABLE IF NOT EXISTS ai_requests (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    requested_at TEXT NOT NULL,
    purpose TEXT NOT NULL,
    host TEXT NOT NULL,
    model TEXT NOT NULL,
    bytes_sent INTEGER NOT NULL,
    bytes_received INTEGER NOT NULL,
    entry_ids TEXT NOT NULL,
    status TEXT NOT NULL,
    error TEXT NOT NULL DEFAULT '',
    attempts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_ai_requests_time ON ai_requests(requested_at);
)sql";

namespace {

// Switching to WAL takes the write lock from inside the statement's read
// transaction, and there SQLite does not call the busy handler (waiting
// could deadlock): while another connection holds a write transaction on a
// journal still in rollback mode, the switch fails at once with "database is
// locked". It is retried here until the busy timeout has passed.
Status enable_wal(Connection& conn) {
  constexpr auto kRetryPause = std::chrono::milliseconds(10);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (true) {
    Status status = conn.exec("PRAGMA journal_mode = WAL;");
    if (status.ok() || sqlite3_errcode(conn.handle()) != SQLITE_BUSY ||
        std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

// A connection that waits for another writer through the busy timeout and
// overwrites what it deletes, so a deleted text does not stay readable in
// freed space (the system library may or may not be built that way).
Result<std::unique_ptr<Connection>> open_waiting(const std::string& path) {
  SHIYE_ASSIGN(auto conn, Connection::open(path));
  if (sqlite3_busy_timeout(conn->handle(), kBusyTimeoutMs) != SQLITE_OK) {
    return fail(conn->error_message());
  }
  SHIYE_TRY(conn->exec("PRAGMA secure_delete = ON"));
  return conn;
}

// The journal and its log hold everything the person copied: owner-only,
// whatever the folder's mode or the umask. SQLite gives the log and its
// index the mode of the journal file, so a journal created 0600 is enough
// for new ones; files left by an earlier build are narrowed here.
Status restrict_to_owner(const std::string& path) {
  if (path.empty() || path.front() == ':' || path.starts_with("file:")) {
    return {};  // in memory, or a URI whose file SQLite opens itself
  }
  // Created only when missing: closing a descriptor of a file this process
  // already has open through SQLite would drop SQLite's POSIX locks on it.
  if (::access(path.c_str(), F_OK) != 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return fail("无法创建数据库文件 " + path + ": " + std::strerror(errno));
    }
    if (fd >= 0) {
      ::close(fd);
    }
  }
  for (const std::string& file : {path, path + "-wal", path + "-shm", path + "-journal"}) {
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT) {
      return fail("无法设置数据库文件的权限 " + file + ": " + std::strerror(errno));
    }
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<Connection>> open_journal(const std::string& path) {
  // The timeout comes first: switching to WAL, creating the schema and the
  // layout step all take locks, and without a busy handler a writer in
  // another process makes them fail at once with "database is locked".
  SHIYE_TRY(restrict_to_owner(path));
  SHIYE_ASSIGN(auto conn, open_waiting(path));
  SHIYE_TRY(enable_wal(*conn));
  // The lookup structures' tokenizer must be known before any statement
  // touches them, the schema batch included.
  SHIYE_TRY(register_lookup_functions(*conn));
  SHIYE_TRY(conn->exec(kSchema));
  // Before the layout and lookup steps: their statements read entries with
  // every column, the pin among them.
  SHIYE_TRY(ensure_entry_images(*conn));
  SHIYE_TRY(ensure_keyed_layout(*conn));
  SHIYE_TRY(ensure_lookups(*conn));
  SHIYE_TRY(conn->exec(kAiRequestLogSchema));
  SHIYE_TRY(ensure_purge_mark(*conn));
  SHIYE_TRY(ensure_sync_items(*conn));
  return conn;
}

Result<std::unique_ptr<Connection>> open_journal_reader(const std::string& path) {
  SHIYE_ASSIGN(auto conn, open_waiting(path));
  SHIYE_TRY(register_lookup_functions(*conn));
  return conn;
}

}  // namespace shiye::db
