#pragma once

#include <cstdint>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// `PRAGMA user_version` of a journal whose full-text rows are keyed by rowid:
// an entry's row under the entry id, a summary's under a negative rowid, one
// row per document. The writers rely on it (see fts_replace); a journal
// written by an earlier build or by another program may not be keyed.
inline constexpr int kKeyedLayoutVersion = 1;

// Entries written per statement while rebuilding the index; progress is
// logged after each chunk.
inline constexpr std::int64_t kRebuildChunk = 50'000;

// What ensure_keyed_layout found and did.
enum class LayoutStep {
  kAlreadyMarked,  // the mark was set: nothing read beyond it
  kMarkedKeyed,    // the index was keyed already; the mark is now set
  kRebuilt,        // the index was rebuilt and the mark set, in one transaction
};

// Reads the mark and, when it is missing, checks the index and rebuilds it
// if it is not keyed, `chunk` entries per statement. All under one write
// transaction, so a crash or kill leaves the previous index and no mark, and
// the next start does it again.
Result<LayoutStep> ensure_keyed_layout(Connection& conn, std::int64_t chunk = kRebuildChunk);

// The id of the chunk-th entry after `after`, or the largest id possible
// when fewer are left: the end of the next chunk of a rebuild.
Result<std::int64_t> entry_chunk_end(Connection& conn, std::int64_t after, std::int64_t chunk);

// One scan of the index: true when every 'entry' row sits at the rowid
// spelled by its doc_id, every 'summary' row at a negative rowid, no row
// has another doc type, and there is one row per entry and per summary.
Result<bool> index_is_keyed(Connection& conn);

}  // namespace shiye::db
