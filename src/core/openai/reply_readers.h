#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "db/rows.h"
#include "openai/openai_client.h"

namespace shiye {

// The readers of what the service sends back to the organising requests,
// apart from the network calls so that they can be tested and fuzzed on their
// own. Both take the JSON value read from the reply and never fail: whatever
// they cannot use is skipped.

// The organised rows of a reply to `preprocess_batch`: each object in "items"
// with an integer "id"; a blank "clean" falls back to the raw text of the
// matching request row, a blank "category" to "其他".
std::vector<ProcessedRow> read_processed_rows(const nlohmann::json& reply,
                                              const std::vector<db::UnprocessedRow>& rows);

// Adds the digests of one reply to `entry_digests`: every member whose key is
// a decimal id and whose value is a string. A later key naming the same id
// wins.
void read_digests(const nlohmann::json& reply, DigestMap& digests);

}  // namespace shiye
