#pragma once

#include <memory>
#include <string>

#include "db/connection.h"

namespace shiye::db {

// The whole schema as one batch; every statement is IF NOT EXISTS, so it runs
// on every start and leaves an existing journal untouched.
extern const char* const kSchema;

// Opens the journal file: WAL journal, a 5 s busy timeout, then the schema.
Result<std::unique_ptr<Connection>> open_journal(const std::string& path);

}  // namespace shiye::db
