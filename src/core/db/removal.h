#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// Entries go only when the person says so: one at a time from the page, or
// the last minutes or today's at once. An entry goes with everything kept
// for it (its full-text row, its pair tokens, its flags, its share of the
// counts), so search, pages and counts answer as if it had never been
// written. Reports already written are documents of their own and keep
// their text. A deletion marks the journal for a purge (db/purge.h), which
// takes the texts out of the full-text indexes' files and the log as well.

// Ids one deleting call may name; a page deletes one entry at a time.
inline constexpr std::size_t kMaxDeleteIds = 1000;

// Deletes the entries with these ids in one transaction: all of them or,
// on any failure, none. Ids of no entry are passed over, duplicates count
// once. Returns the ids of the entries deleted, ascending.
Result<std::vector<std::int64_t>> delete_entries(Connection& conn,
                                                 std::span<const std::int64_t> ids);

// The number of entries created at or after `since` (a time text).
Result<std::int64_t> count_entries_since(Connection& conn, std::string_view since);

// Deletes the entries created at or after `since` (a time text), in one
// transaction with the choice of them. Returns their ids, ascending.
Result<std::vector<std::int64_t>> delete_entries_since(Connection& conn, std::string_view since);

}  // namespace shiye::db
