#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.h"

namespace shiye::db {

class Connection;

// One prepared statement. Owned by its connection's cache, so the handle is
// reused across calls; `Query` resets it when done.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_;
};

// A statement in use: parameters bound, rows stepped, column values read
// with type checks. Resets and clears the statement when it goes out of scope.
class Query {
 public:
  Query(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
  ~Query();
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  Query(Query&& other) noexcept;
  Query& operator=(Query&&) = delete;

  Query& bind(int index, std::string_view text);
  Query& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Query& bind(int index, std::int64_t value);
  Query& bind_null(int index);
  // Hands an object to an SQL function for this run of the statement: the
  // function receives it only by asking for the same `type` name (a string
  // that outlives the statement). The binding is cleared when the query ends.
  Query& bind_pointer(int index, void* pointer, const char* type);
  Query& bind(int index, const std::optional<std::string>& text);
  Query& bind(int index, const std::optional<std::int64_t>& value);
  // Binds the values to ?1, ?2, ... in order, so a statement's parameters
  // read in one line in the order of their numbers.
  template <class... Values>
  Query& bind_all(const Values&... values) {
    int index = 0;
    (bind(++index, values), ...);
    return *this;
  }

  // True when a row is ready, false when done; the library's error otherwise.
  Result<bool> step();
  // Runs to completion, discarding rows.
  Status run();

  // Column readers. A value of the wrong storage type is an error, as a NULL
  // where text is required.
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;
  Result<std::int64_t> integer(int col) const;
  Result<std::optional<std::int64_t>> optional_integer(int col) const;
  Result<double> real(int col) const;
  const Connection& connection() const { return *conn_; }

 private:
  Error type_error(int col, const char* wanted) const;

  Connection* conn_;
  sqlite3_stmt* stmt_;
  Status bind_status_;
};

// The one SQLite connection of the process. Not thread-safe by itself: the
// application's lock serialises every use.
class Connection {
 public:
  // Opens read-write, creating the file when missing, with URI names and no
  // per-connection mutex.
  static Result<std::unique_ptr<Connection>> open(const std::string& path);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements.
  Status exec(const std::string& sql);
  // A prepared statement for this SQL text, cached for the connection's life.
  Result<Query> prepare(const std::string& sql);

  std::int64_t last_insert_rowid() const;
  int changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_;
  std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// The write transaction of one store operation: a document's row and its
// full-text row are written together or not at all, whatever happens to the
// process in between. Outside any transaction it starts with BEGIN
// IMMEDIATE, so the write lock is taken up front and a busy writer elsewhere
// is waited for through the busy timeout (a deferred transaction that reads
// first can fail at its first write instead). Inside a caller's transaction
// it is a savepoint, so that operations compose. Rolled back unless
// committed.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Makes the writes permanent (or, nested, part of the caller's
  // transaction). On failure the destructor still rolls back.
  Status commit();

 private:
  Transaction(Connection& conn, bool nested) : conn_(&conn), nested_(nested) {}

  Connection* conn_;
  bool nested_;
  bool open_ = true;
};

// A read transaction: every statement in it sees the journal as it was at
// its first read, whatever other connections commit meanwhile. Ended when it
// goes out of scope. Refused inside another transaction.
class ReadTransaction {
 public:
  static Result<ReadTransaction> begin(Connection& conn);
  ~ReadTransaction();
  ReadTransaction(ReadTransaction&& other) noexcept;
  ReadTransaction& operator=(ReadTransaction&&) = delete;
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  explicit ReadTransaction(Connection& conn) : conn_(&conn) {}

  Connection* conn_;
  bool open_ = true;
};

}  // namespace shiye::db
