#pragma once

#include <sqlite3.h>

#include "util/result.h"

namespace shiye::db {

// The name the pair index's tokenizer is registered under.
inline constexpr const char* kPairTokenizer = "shiye_pairs";

// Registers the tokenizer of the pair index on a connection. Every
// connection that reads or writes that index needs it; open_journal
// registers it before the schema runs.
Status register_pair_tokenizer(sqlite3* db);

}  // namespace shiye::db
