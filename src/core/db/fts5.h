#pragma once

#include <sqlite3.h>

#include "util/result.h"

namespace shiye::db {

// The FTS5 extension interface of a connection, through which the journal
// registers its own tokenizer and auxiliary functions. Fails when the library
// has no FTS5, or one too old for what the journal registers.
Result<fts5_api*> fts5_api_of(sqlite3* db);

}  // namespace shiye::db
