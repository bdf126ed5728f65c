#include "tasks/report_parts.h"

#include <algorithm>

#include "util/text.h"

namespace shiye {
namespace {

// The line break that joins two entries' lines.
constexpr std::size_t kJoinTokens = 1;
// Each summary in a merge or the final prompt is headed "【第 k 部分摘要】".
constexpr std::size_t kSummaryHeadingTokens = 16;

// The entry's line with its body cut to fit `tokens` (the other lines are
// short and fixed: heading, category, tags).
std::string clipped_line(ReportKind kind, const db::EntryRow& entry, std::size_t tokens) {
  db::EntryRow shorter = entry;
  const std::string& body = entry.clean_content && !entry.clean_content->empty()
                                ? *entry.clean_content
                                : entry.raw_content;
  shorter.clean_content = std::string(kClippedMarker);
  const std::size_t frame = estimate_tokens(entry_line(kind, shorter, {})) + kJoinTokens;
  const std::size_t room = tokens > frame ? tokens - frame : 0;
  shorter.clean_content = std::string(prefix_within_tokens(body, room)) + kClippedMarker;
  return entry_line(kind, shorter, {});
}

}  // namespace

std::vector<ReportPart> split_into_parts(ReportKind kind, const std::vector<db::EntryRow>& entries,
                                         std::size_t tokens) {
  std::vector<ReportPart> parts;
  std::size_t spent = 0;
  for (const db::EntryRow& entry : entries) {
    std::string line = entry_line(kind, entry, {});
    std::size_t cost = estimate_tokens(line) + kJoinTokens;
    bool clipped = false;
    if (cost > tokens) {
      line = clipped_line(kind, entry, tokens);
      cost = estimate_tokens(line) + kJoinTokens;
      clipped = true;
    }
    if (parts.empty() || spent + cost > tokens) {
      parts.emplace_back();
      spent = 0;
    }
    ReportPart& part = parts.back();
    if (!part.lines.empty()) {
      part.lines += "\n";
    }
    part.lines += line;
    part.ids.push_back(entry.id);
    if (clipped) {
      part.clipped.push_back(entry.id);
    }
    spent += cost;
  }
  return parts;
}

MergePlan plan_merges(std::size_t parts, std::size_t summary_tokens, std::size_t final_tokens) {
  const std::size_t each = summary_tokens + kSummaryHeadingTokens;
  MergePlan plan;
  plan.group = std::max<std::size_t>(2, final_tokens / std::max<std::size_t>(each, 1));
  for (std::size_t count = parts; count > 1 && count * each > final_tokens;) {
    const std::size_t next = (count + plan.group - 1) / plan.group;
    plan.merges += next;
    count = next;
  }
  return plan;
}

}  // namespace shiye
