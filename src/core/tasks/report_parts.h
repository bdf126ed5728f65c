#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "db/rows.h"
#include "openai/token_estimate.h"
#include "tasks/summary_run.h"

namespace shiye {

// One part of a report too long for one request: consecutive entries, their
// lines as they go into the part's prompt.
struct ReportPart {
  std::vector<std::int64_t> ids;
  std::string lines;
  // Entries whose text had to be shortened to fit even a part of its own.
  std::vector<std::int64_t> clipped;
};

// The marker at the end of a text shortened to fit the model's context.
inline constexpr const char* kClippedMarker = "…（内容过长，已截断）";

// Splits the entries, in order, into parts whose lines each fit `tokens`;
// an entry whose line alone does not fit has its body shortened (with the
// marker) until it does. Every entry is in exactly one part.
std::vector<ReportPart> split_into_parts(ReportKind kind, const std::vector<db::EntryRow>& entries,
                                         std::size_t tokens);

// The requests that turn P part summaries, each at most `summary_tokens`,
// into one text that fits `final_tokens`: merging `group` of them at a time
// until they fit. Counts the merging requests only.
struct MergePlan {
  std::size_t group = 0;
  std::size_t merges = 0;
};
MergePlan plan_merges(std::size_t parts, std::size_t summary_tokens, std::size_t final_tokens);

}  // namespace shiye
