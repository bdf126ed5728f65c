#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// Structures beside the journal's tables that answer the browse and search
// reads without scanning the entries (all additions: the journal's own tables and
// their contents are left as they are):
//
// - entries_by_category, entries_by_source: indexes on (category,
//   created_at) and (source, created_at), the newest first of one category or
//   source without reading the others;
// - entry_counts: the number of entries in total, per category (NULL apart
//   from "") and per source, kept in the writers' transactions;
// - entry_pairs, entry_meta_pairs: full-text indexes of every pair of
//   adjacent characters with a non-ASCII one among them (LIKE's case rules),
//   of the raw text and of the organised texts, for two-character (one-word
//   Chinese) queries the trigram index cannot serve;
// - entry_index_flags: the entries whose texts the trigram index and LIKE may
//   read differently (see index_disagreement), checked with LIKE itself.
//
// `PRAGMA user_version` 3 marks a journal whose structures are complete.
inline constexpr int kLookupLayoutVersion = 3;

// Entries written per statement while building the structures for an
// existing journal; progress is logged after each chunk.
inline constexpr std::int64_t kLookupChunk = 50'000;

// The columns of an entry the structures are made from.
struct IndexedEntry {
  std::string raw_content;
  std::optional<std::string> clean_content;
  std::optional<std::string> title;
  std::optional<std::string> category;
  std::optional<std::string> tags;
  std::string source;
};

// Registers the pair index's tokenizer and the SQL function the build uses.
// Needed on every connection before the schema runs.
Status register_lookup_functions(Connection& conn);

// The entry as the structures see it; none when there is no such entry.
Result<std::optional<IndexedEntry>> read_indexed_entry(Connection& conn, std::int64_t id);

// Writers call these inside their transaction: after inserting an entry, and
// around a change of its texts or category (old = the row before, read with
// read_indexed_entry).
Status add_to_lookups(Connection& conn, std::int64_t id, const IndexedEntry& entry);
Status replace_in_lookups(Connection& conn, std::int64_t id, const IndexedEntry& before,
                          const IndexedEntry& after);

// What ensure_lookups found and did.
enum class LookupStep { kPresent, kBuilt };

// Builds the structures for a journal that does not have them (a new one,
// one from an earlier build or from another program), in one transaction,
// `chunk` entries per statement with progress in the log; then sets the mark.
Result<LookupStep> ensure_lookups(Connection& conn, std::int64_t chunk = kLookupChunk);

// Counts kept in entry_counts.
struct FacetCount {
  std::string value;
  std::int64_t count = 0;
};
Result<std::int64_t> counted_total(Connection& conn);
// Non-NULL categories, each with its count, in ascending order of the name.
Result<std::vector<FacetCount>> counted_categories(Connection& conn);
Result<std::int64_t> counted_null_category(Connection& conn);
Result<std::int64_t> counted_category(Connection& conn, const std::string& category);
Result<std::vector<FacetCount>> counted_sources(Connection& conn);
Result<std::int64_t> counted_source(Connection& conn, const std::string& source);

}  // namespace shiye::db
