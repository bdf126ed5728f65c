#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/result.h"

namespace shiye::db {

// Entry ids, ascending and unique.
using IdSet = std::vector<std::int64_t>;

// The columns a pattern is matched against: the browse list's four, or
// those and the category (the search's fallback).
enum class LikeColumns { kListed, kSearched };

// The entries whose columns match LIKE '%' || escape_like(text) || '%'
// ESCAPE '\' (text as given: the caller trims), found through the trigram
// index (three characters or more) or the pair index (two characters, one
// of them not ASCII), with the rows the index may read differently checked
// by LIKE itself. None when neither index can answer exactly (one
// character, two ASCII characters, a NUL byte or malformed UTF-8 in the
// text): the caller then runs its plain statement.
// With a cap, more candidates than the cap also give none: a pattern that
// common is found faster by the plain newest-first statement, which stops
// at its limit.
Result<std::optional<IdSet>> like_matches(Connection& conn, std::string_view text,
                                          LikeColumns columns,
                                          std::optional<std::size_t> cap = std::nullopt);

// Which entries a page is taken from.
struct EntryScope {
  enum class Kind { kAll, kCategory, kSource };
  Kind kind = Kind::kAll;
  std::string value;
};

// One page of members of `ids` inside the scope, newest first (created_at
// descending, then id descending, the order of a backward walk of the
// created_at indexes), and, when asked for, how many members the scope has.
struct IdPage {
  std::vector<std::int64_t> ids;
  std::uint64_t total = 0;
};
Result<IdPage> newest_members(Connection& conn, const IdSet& ids, const EntryScope& scope,
                              std::uint64_t offset, std::uint64_t limit, bool want_total);

// The rows of the given ids, in the given order.
Result<std::vector<EntryRow>> entries_by_ids(Connection& conn,
                                             const std::vector<std::int64_t>& ids);

// A JSON array text of ids, for "IN (SELECT value FROM json_each(?))".
std::string id_array(const std::vector<std::int64_t>& ids);

// The text as one full-text phrase: in double quotes, inner quotes doubled,
// so that the index reads it as characters and not as query syntax.
std::string quoted_phrase(std::string_view text);

}  // namespace shiye::db
