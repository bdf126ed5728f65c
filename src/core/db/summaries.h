#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/rows.h"
#include "util/time.h"

namespace shiye::db {

// Stores (or replaces) the report under its key and re-indexes it.
Status insert_summary(Connection& conn, const Clock& clock, std::string_view key,
                      std::string_view content, std::string_view markdown_path);
Result<std::optional<SummaryRow>> get_summary(Connection& conn, std::string_view key);
// Every report, keys in descending text order.
Result<std::vector<SummaryRow>> all_summaries(Connection& conn);

}  // namespace shiye::db
