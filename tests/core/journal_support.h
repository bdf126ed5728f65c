#pragma once

#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/schema.h"
#include "db/search.h"
#include "loop_support.h"
#include "util/logging.h"

extern char** environ;

namespace shiye::testing {

// A plain SQLite connection, as another program (or an earlier build) holds
// one: none of the journal's own opening steps.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    const int rc =
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << path;
    // Generous: only a liveness bound for the tests that share a file.
    sqlite3_busy_timeout(db_, 60'000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  sqlite3* handle() const { return db_; }

  // Runs a batch; the error text, or "" on success.
  std::string try_exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) {
      return "";
    }
    std::string text = message != nullptr ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    return text.empty() ? "error" : text;
  }
  void exec(const std::string& sql) { EXPECT_EQ(try_exec(sql), "") << sql; }

  // One statement with text parameters ?1, ?2, …; every row as
  // "type:value|type:value…".
  std::vector<std::string> rows(const std::string& sql,
                                std::initializer_list<std::string_view> params = {}) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return {};
    }
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(stmt, sqlite3_finalize);
    int index = 1;
    for (const std::string_view p : params) {
      sqlite3_bind_text(stmt, index++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    }
    std::vector<std::string> out;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      out.push_back(row_text(stmt));
    }
    EXPECT_EQ(rc, SQLITE_DONE) << sql << ": " << sqlite3_errmsg(db_);
    return out;
  }

  std::int64_t integer(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    const std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> owner(stmt, sqlite3_finalize);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW) << sql << ": " << sqlite3_errmsg(db_);
    return sqlite3_column_int64(stmt, 0);
  }

  static std::string row_text(sqlite3_stmt* stmt) {
    static constexpr const char* kTypes[] = {"", "i", "r", "t", "b", "null"};
    std::string row;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
      const int type = sqlite3_column_type(stmt, c);
      row += (c > 0 ? "|" : "") + std::string(kTypes[type]) + ":";
      if (type != SQLITE_NULL) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        row.append(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
    return row;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Writes a journal the way an earlier build, or any program going by the
// schema alone, does: a document's old full-text row deleted by doc_type
// and doc_id, the new one inserted at a rowid SQLite picks.
class LegacyWriter {
 public:
  explicit LegacyWriter(const std::string& path) : db_(path) {
    db_.exec("PRAGMA journal_mode = WAL");
    db_.exec(db::kSchema);
  }

  std::int64_t entry(const std::string& text, const std::string& created_at) {
    db_.rows(
        "INSERT INTO entries (raw_content, content_hash, source, created_at) VALUES (?1, ?2, "
        "'clipboard', ?3)",
        {text, "legacy:" + text, created_at});
    const std::int64_t id = sqlite3_last_insert_rowid(db_.handle());
    index("entry", std::to_string(id), text, "", "", "", "", "");
    return id;
  }

  void process(std::int64_t id, const std::string& raw, const std::string& clean,
               const std::string& title, const std::string& category, const std::string& tags) {
    db_.rows(
        "UPDATE entries SET clean_content = ?1, title = ?2, category = ?3, tags = ?4, "
        "processed = 1, processed_at = '2025-03-05 12:00:00' WHERE id = ?5",
        {clean, title, category, tags, std::to_string(id)});
    index("entry", std::to_string(id), raw, clean, title, category, tags, "");
  }

  void summary(const std::string& key, const std::string& content) {
    db_.rows(
        "INSERT OR REPLACE INTO summaries (date, content, markdown_path, status, created_at) "
        "VALUES (?1, ?2, '/old/' || ?1 || '.md', 'done', '2025-03-05 23:30:00')",
        {key, content});
    index("summary", key, "", "", "", "", "", content);
  }

  // One full-text row without the delete before it: what a writer that
  // died between the two statements, or skipped the delete, leaves.
  void extra_row(const std::string& doc_type, const std::string& doc_id, const std::string& raw) {
    insert_row(doc_type, doc_id, raw, "", "", "", "", "");
  }

  RawDb& db() { return db_; }

 private:
  void index(const std::string& doc_type, const std::string& doc_id, const std::string& raw,
             const std::string& clean, const std::string& title, const std::string& category,
             const std::string& tags, const std::string& summary_text) {
    db_.rows("DELETE FROM entries_fts WHERE doc_type = ?1 AND doc_id = ?2", {doc_type, doc_id});
    insert_row(doc_type, doc_id, raw, clean, title, category, tags, summary_text);
  }

  void insert_row(const std::string& doc_type, const std::string& doc_id, const std::string& raw,
                  const std::string& clean, const std::string& title, const std::string& category,
                  const std::string& tags, const std::string& summary_text) {
    db_.rows(
        "INSERT INTO entries_fts (doc_type, doc_id, raw_content, clean_content, title, "
        "category, tags, summary_text) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        {doc_type, doc_id, raw, clean, title, category, tags, summary_text});
  }

  RawDb db_;
};

// The index as the store's writers leave it, computed from the tables: one
// row per entry at rowid = id, one per summary at a negative rowid, each
// with the document's current texts ("" for NULL).
inline constexpr const char* kExpectedIndex =
    "SELECT 'entry', CAST(id AS TEXT), 'at id', raw_content, COALESCE(clean_content, ''), "
    "COALESCE(title, ''), COALESCE(category, ''), COALESCE(tags, ''), '' FROM entries "
    "UNION ALL SELECT 'summary', date, 'negative', '', '', '', '', '', content FROM summaries "
    "ORDER BY 1, 2";
// The index as it is, in the same form.
inline constexpr const char* kActualIndex =
    "SELECT doc_type, doc_id, CASE WHEN doc_type = 'entry' AND rowid = CAST(doc_id AS INTEGER) "
    "THEN 'at id' WHEN doc_type = 'summary' AND rowid < 0 THEN 'negative' ELSE 'rowid ' || rowid "
    "END, raw_content, clean_content, title, category, tags, summary_text FROM entries_fts "
    "ORDER BY 1, 2";

// Checks that base tables and index agree, row for row.
inline void expect_index_agrees(const std::string& path) {
  RawDb db(path);
  EXPECT_EQ(db.rows(kActualIndex), db.rows(kExpectedIndex));
}

// The (doc_type, doc_id) of every hit of a query, failing on a document
// found twice.
inline std::multiset<std::pair<std::string, std::string>> hit_documents(db::Connection& conn,
                                                                        std::string_view query) {
  auto hits = db::search_hits(conn, query, 1000);
  EXPECT_TRUE(hits.ok()) << (hits.ok() ? "" : hits.error());
  std::multiset<std::pair<std::string, std::string>> docs;
  for (const db::SearchHit& hit : hits.ok() ? *hits : std::vector<db::SearchHit>{}) {
    docs.emplace(hit.doc_type, hit.doc_id);
  }
  for (const auto& doc : docs) {
    EXPECT_EQ(docs.count(doc), 1u) << "found twice: " << doc.first << " " << doc.second;
  }
  return docs;
}

// Records what the core's "shiye_lib" logger says while it lives.
class LibLogCapture : public LogCapture {
 public:
  LibLogCapture() : LogCapture(log_lib()) {}
};

// Runs a program with these arguments and waits for it; the wait status.
inline int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
  EXPECT_EQ(rc, 0) << args[0];
  if (rc != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

}  // namespace shiye::testing
