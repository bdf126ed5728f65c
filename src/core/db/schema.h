#pragma once

#include <memory>
#include <string>

#include "db/connection.h"

namespace shiye::db {

// The whole schema as one batch; every statement is IF NOT EXISTS, so it runs
// on every start and leaves an existing journal untouched.
extern const char* const kSchema;

// The request log (db/ai_requests.h), an addition beside the journal's
// tables. Also IF NOT EXISTS: a journal from before it gains the table on its
// next open and keeps everything else as it was (no layout mark changes).
extern const char* const kAiRequestLogSchema;

// How long a statement waits for another connection's lock before it fails
// with "database is locked".
inline constexpr int kBusyTimeoutMs = 5000;

// Opens the journal file: the busy timeout, the WAL journal, the schema, then
// the full-text layout step (ensure_keyed_layout: on the first start after an
// upgrade the index may be checked and rebuilt) and the lookup structures
// (ensure_lookups: built once for a journal that has none), then the request
// log's table.
Result<std::unique_ptr<Connection>> open_journal(const std::string& path);

// A second connection to a journal that open_journal has opened: the busy
// timeout and the functions its statements need, nothing written.
Result<std::unique_ptr<Connection>> open_journal_reader(const std::string& path);

}  // namespace shiye::db
