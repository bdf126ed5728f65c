#pragma once

#include <memory>
#include <utility>

#include "db/connection.h"

namespace shiye::db {

// The connections a search reads the journal with: the program's own and a
// helper, a second connection to the same journal that passes the upper
// half of a large index on another thread (match_text). Neither connection
// is thread-safe: the readers are used under the lock that guards `main`.
class SearchReaders {
 public:
  // `main` alone: every search passes the index in one.
  explicit SearchReaders(Connection& main) : main_(&main) {}
  SearchReaders(Connection& main, std::unique_ptr<Connection> helper)
      : main_(&main), helper_(std::move(helper)) {}

  // `main` with a helper opened on its journal file; alone when the journal
  // is not a file or the helper cannot be opened.
  static SearchReaders beside(Connection& main);

  Connection& main() const { return *main_; }
  // Null when there is none.
  Connection* helper() const { return helper_.get(); }

 private:
  Connection* main_;
  std::unique_ptr<Connection> helper_;
};

}  // namespace shiye::db
