#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "db/search_readers.h"

namespace shiye::db {

// Ranked hits over entries and summaries: the trigram index first, then a
// pattern-match top-up when the index gives fewer than `limit`. An empty query
// lists the newest entries and the five newest summaries. All of it reads one
// snapshot of the journal (SearchSnapshot). The readers' helper, if any,
// lets a one-word search of a large index run on two threads (match_text).
Result<std::vector<SearchHit>> search_hits(const SearchReaders& readers, std::string_view query,
                                           std::uint64_t limit);
// The same on `conn` alone, each index in one pass.
Result<std::vector<SearchHit>> search_hits(Connection& conn, std::string_view query,
                                           std::uint64_t limit);

SearchHit entry_hit(const EntryRow& entry);
SearchHit summary_hit(const SummaryRow& summary);
std::string summary_title(std::string_view key);

// The MATCH expression for a query: every term of three or more characters
// as a quoted phrase, joined with AND; empty when no term qualifies.
std::string match_expression(std::string_view trimmed_query);

}  // namespace shiye::db
