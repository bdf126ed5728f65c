#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "db/connection.h"
#include "util/result.h"

namespace shiye::db {

// What deleting leaves on disk, and how it is taken away.
//
// A deleted row's cells are overwritten at once (the journal runs with
// secure_delete on), but two copies of a deleted text outlive its
// transaction: a full-text index records a deletion as a marker beside the
// segments that hold the text's tokens, which stay until a merge rewrites
// them together; and the write-ahead log keeps the pages as they were until
// it is checkpointed and cut. So every deleting transaction also marks the
// journal ("purge pending", with a generation that each deletion raises),
// and a purge then merges each full-text index into one segment, a few
// pages per write transaction so that other writers and readers go on
// meanwhile, zeroes what page rebuilds left in the pages' unused space
// (db/free_space.h), records the generation it purged, and checkpoints the
// log to nothing. The mark lives in the journal, so a purge cut short (the
// program ended, the machine went down) is taken up by the next one.

// The full-text indexes a purge merges.
inline constexpr const char* kPurgedIndexes[] = {"entries_fts", "entry_pairs", "entry_meta_pairs"};

// Creates the mark's table; part of opening the journal.
Status ensure_purge_mark(Connection& conn);

// Inside a deleting transaction: raises the generation of the pending purge.
Status mark_purge_pending(Connection& conn);

// The generation of the pending purge; none when nothing is pending.
Result<std::optional<std::int64_t>> pending_purge(Connection& conn);

// One step of merging `index` into a single segment, writing about `pages`
// pages in one write transaction. False when the index had nothing left to
// merge (the step wrote nothing).
Result<bool> merge_step(Connection& conn, const char* index, int pages);

// Inside a transaction: records that everything up to `generation` is
// purged. Always writes the mark's row (when there is one).
Status record_purged(Connection& conn, std::int64_t generation);

// Copies the log into the journal and cuts it to nothing. False when another
// connection kept reading or writing for the whole busy timeout.
Result<bool> checkpoint_and_truncate(Connection& conn);

// Inside a deleting transaction: the request log's error texts of requests
// that carried any of these entries are emptied, since a service's error
// reply may quote the texts it was sent.
Status clear_request_excerpts(Connection& conn, std::span<const std::int64_t> entry_ids);

}  // namespace shiye::db
