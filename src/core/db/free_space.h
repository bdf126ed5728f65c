#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// What secure_delete does not reach. SQLite overwrites a deleted cell and a
// freed page, but when it rebalances a b-tree page it rebuilds the page from
// its own old image: the cells moved to a neighbour leave their bytes behind
// in the page's unused middle (between the cell pointers and the cell
// content), where nothing reads them and nothing overwrites them. A text
// that lived on that page before it moved and was deleted is still in the
// file there. This scrub zeroes that unused space, and the bodies of free
// blocks, on every b-tree page of the journal file.
//
// It writes the file beneath SQLite, so it keeps to what makes that safe:
// - only bytes the file format defines as unused are written, with zeros;
//   a page whose header does not add up is left alone;
// - through SQLite's own handle of the file (a second descriptor closed in
//   this process would drop SQLite's POSIX locks);
// - inside a write transaction, with the log empty, so the file is the
//   journal as every reader sees it and no writer can come in between;
// - ended by a commit, so every other connection drops the pages it holds
//   in memory (with their old bytes) at the start of its next read.
// The connection must be opened for one step alone: its own page cache must
// hold nothing read before the scrub.

// Where a scrub of one run of pages ended.
struct ScrubStep {
  bool done = false;           // false: the log was not empty, try again
  bool reached_end = false;    // the step's pages ran to the end of the file
  std::int64_t next_page = 0;  // the first page of the next step
  std::int64_t cleaned = 0;    // pages that had bytes to zero
};

// Scrubs pages [first_page, first_page + pages) of the journal that `conn`
// (fresh, see above) has open at `path`, then runs `write` (one that always
// changes a row, so the commit reaches the log; told whether this step ran
// to the end of the file) and commits.
Result<ScrubStep> scrub_free_space(Connection& conn, const std::string& path,
                                   std::int64_t first_page, std::int64_t pages,
                                   const std::function<Status(Connection&, bool)>& write);

}  // namespace shiye::db
