// What measuring a report's prompt costs before it is sent: a day of 500
// entries of about 400 characters each (some 200 000 characters of prompt,
// Chinese and ASCII mixed). "estimate" counts the tokens of the whole prompt
// text; "split" builds every entry's lines and packs them into parts of an
// 8 192-token context, as a report too long for one request does. The goal
// is 5 ms.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "db/rows.h"
#include "openai/token_estimate.h"
#include "tasks/report_parts.h"
#include "tasks/summary_run.h"

namespace {

std::vector<shiye::db::EntryRow> day_of_entries(std::size_t count) {
  const std::string block =
      "明天上午十点和产品组开会，讨论拾页的新版本与本地模型的上下文长度。"
      "const runner = require('task-runner'); runner.start({ retries: 3 }); "
      "See https://example.com/docs/v1.2.3 for the details of the release. ";
  std::vector<shiye::db::EntryRow> entries;
  for (std::size_t i = 0; i < count; ++i) {
    shiye::db::EntryRow e;
    e.id = static_cast<std::int64_t>(i + 1);
    std::string text = "条目 " + std::to_string(i) + "：";
    while (text.size() < 700) {  // about 400 characters of mixed text
      text += block;
    }
    e.raw_content = text;
    e.title = "标题 " + std::to_string(i);
    e.category = "文章";
    e.tags = R"(["本地","模型"])";
    e.created_at = "2025-03-06 10:00:00";
    entries.push_back(std::move(e));
  }
  return entries;
}

void BM_PromptMeasure(benchmark::State& state) {
  const auto entries = day_of_entries(500);
  std::string prompt;
  for (const auto& e : entries) {
    prompt += shiye::entry_line(shiye::ReportKind::kDaily, e, {});
    prompt += "\n";
  }
  const bool split = state.range(0) != 0;
  for (auto _ : state) {
    if (split) {
      benchmark::DoNotOptimize(
          shiye::split_into_parts(shiye::ReportKind::kDaily, entries, 6000).size());
    } else {
      benchmark::DoNotOptimize(shiye::estimate_tokens(prompt));
    }
  }
  state.counters["prompt_bytes"] = static_cast<double>(prompt.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * prompt.size()));
}
BENCHMARK(BM_PromptMeasure)
    ->ArgName("split")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
