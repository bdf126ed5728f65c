/*
 * Runs SQL on one SQLite connection and reports failures as values that carry SQLite's own
 * message. A Connection hands out a Query over a statement cached by its SQL text; the caller
 * binds, steps and reads columns, and the Query's destructor readies the statement for its next
 * use, so a Query must end before its Connection does. Transaction and ReadTransaction send their
 * commands through the same cache and use SQLite's autocommit flag to tell whether a transaction
 * is already open.
 */
#include "db/connection.h"

#include <utility>

namespace shiye::db {

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// The source gives up its handle, so its destructor does not reset a statement that the new Query
// is using.
Query::Query(Query&& other) noexcept
    : conn_(other.conn_),
      stmt_(std::exchange(other.stmt_, nullptr)),
      bind_status_(std::move(other.bind_status_)) {}

Query::~Query() {
  if (stmt_ != nullptr) {
    // The reset ends the run, and with it the statement's hold on the database. A reset alone
    // keeps the bindings, so they are cleared too, or the next user of the cached statement would
    // start with old values.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
}

// The first failed bind is kept and later ones are skipped; step() then returns that error without
// running anything, so chained binds need no checks in between. SQLITE_TRANSIENT makes SQLite copy
// the text, which lets callers bind temporaries.
Query& Query::bind(int index, std::string_view text) {
  if (bind_status_.ok() && sqlite3_bind_text64(stmt_, index, text.data(), text.size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK) {
    bind_status_ = fail(conn_->error_message());
  }
  return *this;
}

Query& Query::bind(int index, std::int64_t value) {
  if (bind_status_.ok() && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    bind_status_ = fail(conn_->error_message());
  }
  return *this;
}

Query& Query::bind_null(int index) {
  if (bind_status_.ok() && sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    bind_status_ = fail(conn_->error_message());
  }
  return *this;
}

// No destructor is passed to SQLite, so the caller keeps ownership and must keep the object alive
// while the query runs.
Query& Query::bind_pointer(int index, void* pointer, const char* type) {
  if (bind_status_.ok() &&
      sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr) != SQLITE_OK) {
    bind_status_ = fail(conn_->error_message());
  }
  return *this;
}

Query& Query::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Query& Query::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Query::step() {
  if (!bind_status_.ok()) {
    return Error{bind_status_.error()};
  }
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  return fail(conn_->error_message());
}

Status Query::run() {
  while (true) {
    SHIYE_ASSIGN(const bool row, step());
    if (!row) {
      return {};
    }
  }
}

// The names are indexed by SQLite's type codes, which run from 1 (integer) to 5 (null); the empty
// first slot only fills index 0. A NULL in column 1 read by text() gives "Invalid column type Null
// at index: 1" and so on.
Error Query::type_error(int col, const char* wanted) const {
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = sqlite3_column_type(stmt_, col);
  const char* name = sqlite3_column_name(stmt_, col);
  return fail(std::string("Invalid column type ") + kTypeNames[type] + " at index: " +
              std::to_string(col) + ", name: " + (name ? name : "") + " (expected " + wanted + ")");
}

Result<std::string> Query::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) {
    return type_error(col, "Text");
  }
  // The text is fetched before its length, because the call may convert the value to UTF-8 and the
  // byte count must be that of the converted form. Passing the length keeps embedded zero bytes.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

Result<std::optional<std::string>> Query::optional_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) {
    return std::optional<std::string>{};
  }
  SHIYE_ASSIGN(std::string value, text(col));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Query::integer(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) {
    return type_error(col, "Integer");
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<std::int64_t>> Query::optional_integer(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) {
    return std::optional<std::int64_t>{};
  }
  SHIYE_ASSIGN(std::int64_t value, integer(col));
  return std::optional<std::int64_t>(value);
}

Result<double> Query::real(int col) const {
  const int type = sqlite3_column_type(stmt_, col);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return type_error(col, "Real");
  }
  return sqlite3_column_double(stmt_, col);
}

Result<std::unique_ptr<Connection>> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when opening fails; it holds the message and still has
    // to be closed. The message is copied first, because the close frees it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 0);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  cache_.clear();  // statements must be finalised before the close
  sqlite3_close(db_);
}

Status Connection::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : error_message();
    sqlite3_free(message);
    return fail(std::move(text));
  }
  return {};
}

// A text is compiled on its first use and found in the cache afterwards. Two live queries with the
// same SQL would share one statement, its bindings and its position, so one must end before the
// other is prepared.
Result<Query> Connection::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      return fail(error_message());
    }
    it = cache_.emplace(sql, std::make_unique<Statement>(stmt)).first;
  }
  return Query(*this, it->second->get());
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

int Connection::changes() const {
  return sqlite3_changes(db_);
}

std::string Connection::error_message() const {
  return sqlite3_errmsg(db_);
}

namespace {

// Savepoint of a nested store operation; SQLite resolves a repeated name to
// the innermost one, so one name serves every depth.
constexpr const char* kSavepoint = "SAVEPOINT shiye_write";
constexpr const char* kRelease = "RELEASE shiye_write";
constexpr const char* kRollbackTo = "ROLLBACK TO shiye_write";

Status run_cached(Connection& conn, const char* sql) {
  SHIYE_ASSIGN(auto q, conn.prepare(sql));
  return q.run();
}

}  // namespace

Result<Transaction> Transaction::begin(Connection& conn) {
  // Autocommit is off while a transaction is open, so 0 means that a caller has already begun one.
  const bool nested = sqlite3_get_autocommit(conn.handle()) == 0;
  SHIYE_TRY(run_cached(conn, nested ? kSavepoint : "BEGIN IMMEDIATE"));
  return Transaction(conn, nested);
}

Transaction::Transaction(Transaction&& other) noexcept
    : conn_(other.conn_), nested_(other.nested_), open_(std::exchange(other.open_, false)) {}

Transaction::~Transaction() {
  // Some failures (a full disk, an I/O error) end the whole transaction
  // inside SQLite already; then there is nothing left to undo.
  if (!open_ || sqlite3_get_autocommit(conn_->handle()) != 0) {
    return;
  }
  // ROLLBACK TO undoes the writes but leaves the savepoint in place; RELEASE then removes it, and
  // the caller's transaction goes on as it stood before begin().
  if (nested_) {
    (void)run_cached(*conn_, kRollbackTo);
    (void)run_cached(*conn_, kRelease);
  } else {
    (void)run_cached(*conn_, "ROLLBACK");
  }
}

Status Transaction::commit() {
  SHIYE_TRY(run_cached(*conn_, nested_ ? kRelease : "COMMIT"));
  open_ = false;
  return {};
}

Result<ReadTransaction> ReadTransaction::begin(Connection& conn) {
  if (sqlite3_get_autocommit(conn.handle()) == 0) {
    return fail("a read transaction cannot start inside another transaction");
  }
  SHIYE_TRY(run_cached(conn, "BEGIN"));
  // Built before the first read, so that if this read fails the destructor ends the transaction
  // already begun.
  ReadTransaction transaction(conn);
  // A deferred transaction takes its snapshot at the first read.
  SHIYE_TRY(run_cached(conn, "SELECT count(*) FROM sqlite_schema"));
  return transaction;
}

ReadTransaction::ReadTransaction(ReadTransaction&& other) noexcept
    : conn_(other.conn_), open_(std::exchange(other.open_, false)) {}

ReadTransaction::~ReadTransaction() {
  if (open_ && sqlite3_get_autocommit(conn_->handle()) == 0) {
    (void)run_cached(*conn_, "COMMIT");
  }
}

}  // namespace shiye::db
