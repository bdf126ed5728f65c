#pragma once

#include <cstdint>
#include <optional>

#include "db/connection.h"
#include "db/search_readers.h"
#include "util/result.h"

namespace shiye::db {

// One search's view of the journal. A search reads in several statements
// (the ranking pass, the winners' texts, their entries, the pattern
// top-up); each in a read of its own would let a commit elsewhere come
// between them, and a winner deleted meanwhile would fail the search. So
// every statement of a search runs in one read transaction, and a helper
// (a second connection that passes half of a large index) joins it only
// when it can be shown to read the very same journal.
class SearchSnapshot {
 public:
  // Starts the read on the readers' main connection; inside a caller's
  // transaction, which is one snapshot already, nothing is started and no
  // helper joins. Their helper, if any, is asked for its data version now,
  // before the read starts, so that a later join can tell whether anything
  // was committed in between.
  static Result<SearchSnapshot> begin(const SearchReaders& readers);

  Connection& main() const { return *conn_; }
  // False when no helper can join: none was given, the search runs inside
  // a caller's transaction, or the helper could not read.
  bool may_join_helper() const { return helper_ != nullptr; }
  // The helper, reading what `main()` reads, its read started on the first
  // call; null when there is none, it cannot read, or a commit came between
  // the two starts (then it sits this search out).
  Connection* join_helper();

 private:
  SearchSnapshot(Connection& conn, Connection* helper) : conn_(&conn), helper_(helper) {}

  Connection* conn_;
  Connection* helper_;
  std::int64_t helper_version_ = 0;
  std::optional<ReadTransaction> main_read_;
  std::optional<ReadTransaction> helper_read_;
};

}  // namespace shiye::db
