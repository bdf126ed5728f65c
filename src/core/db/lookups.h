#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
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

// Registers the pair index's tokenizer, the SQL function the build uses and
// the full-text ranking's collector. Needed on every connection before the
// schema runs.
Status register_lookup_functions(Connection& conn);

// Writers call these inside their transaction: after inserting an entry, and
// around a change of its texts or category (before = the row as it was,
// after = the same row with the new values). The structures are made from
// the id, the texts, the category and the source; the other columns are not
// read.
Status add_to_lookups(Connection& conn, const EntryRow& entry);
Status replace_in_lookups(Connection& conn, const EntryRow& before, const EntryRow& after);
// The same as add_to_lookups for every entry with an id above `after`, in
// one statement per structure: for a writer that inserts many entries in one
// transaction and adds them all before anything else reads or changes them.
Status add_entries_to_lookups(Connection& conn, std::int64_t after);
// Before deleting an entry, inside the deleting transaction: takes its
// tokens, its flags and its share of the counts away, as `entry` (the row as
// stored) was added and last replaced.
Status remove_from_lookups(Connection& conn, const EntryRow& entry);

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
