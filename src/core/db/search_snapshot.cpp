#include "db/search_snapshot.h"

#include "db/rows.h"

namespace shiye::db {
namespace {

// SQLite changes a connection's data version when it finds, at the start of
// a read, that another connection has committed since its last one.
Result<std::int64_t> data_version(Connection& conn) {
  return query_integer(conn, "PRAGMA data_version");
}

}  // namespace

Result<SearchSnapshot> SearchSnapshot::begin(const SearchReaders& readers) {
  Connection& conn = readers.main();
  Connection* const helper = readers.helper();
  if (sqlite3_get_autocommit(conn.handle()) == 0) {
    return SearchSnapshot(conn, nullptr);
  }
  SearchSnapshot snapshot(conn, helper);
  if (helper != nullptr) {
    const auto version = data_version(*helper);
    if (version.ok()) {
      snapshot.helper_version_ = *version;
    } else {
      snapshot.helper_ = nullptr;
    }
  }
  SHIYE_ASSIGN(ReadTransaction read, ReadTransaction::begin(conn));
  snapshot.main_read_.emplace(std::move(read));
  return snapshot;
}

Connection* SearchSnapshot::join_helper() {
  if (helper_ == nullptr || helper_read_) {
    return helper_;
  }
  // The helper's version is the same after its own read started as before
  // the main read did: nothing was committed in between, so both reads see
  // one journal.
  auto read = ReadTransaction::begin(*helper_);
  if (!read.ok()) {
    helper_ = nullptr;
    return nullptr;
  }
  helper_read_.emplace(std::move(*read));
  const auto version = data_version(*helper_);
  if (!version.ok() || *version != helper_version_) {
    helper_read_.reset();
    helper_ = nullptr;
  }
  return helper_;
}

}  // namespace shiye::db
