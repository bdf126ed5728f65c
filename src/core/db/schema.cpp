#include "db/schema.h"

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

Result<std::unique_ptr<Connection>> open_journal(const std::string& path) {
  SHIYE_ASSIGN(auto conn, Connection::open(path));
  SHIYE_TRY(conn->exec("PRAGMA journal_mode = WAL;"));
  SHIYE_TRY(conn->exec("PRAGMA busy_timeout = 5000;"));
  SHIYE_TRY(conn->exec(kSchema));
  return conn;
}

}  // namespace shiye::db
