// What the secret detectors cost on a copied text of 100 KB: the case where
// nothing is found, so every detector reads the whole text (the goal is 1 ms),
// with the built-in detectors alone and with three patterns of the user's.

#include <benchmark/benchmark.h>

#include <string>

#include "privacy/secret_detectors.h"

namespace {

// Prose, code, numbers and near-misses of every detector, repeated to 100 KB:
// words that start like tokens, short digit runs, dotted words, dashes.
std::string ordinary_text(std::size_t bytes) {
  const std::string block =
      "明天上午十点和产品组开会，讨论拾页的新版本。订单号 2025-03-07-0042，电话 138 0013 8000。\n"
      "const runner = require('task-runner'); runner.start({ retries: 3, skip: 'sk-learn' });\n"
      "See https://example.com/docs/v1.2.3/eyJ-like.paths and AKIA-style words like AKIABOOK.\n"
      "----- section ----- ghp_short glpat-x xoxo-hugs 4111 1111 1111 12/27 1700000000004\n";
  std::string text;
  text.reserve(bytes + block.size());
  while (text.size() < bytes) {
    text += block;
  }
  text.resize(bytes);
  return text;
}

void BM_SecretScan100KB(benchmark::State& state) {
  const std::string text = ordinary_text(100 * 1024);
  shiye::Settings settings;
  if (state.range(0) != 0) {
    settings.secret_patterns = {"(?i)password\\s*[:=]", "内部项目-\\d{4}", "\\b[0-9a-f]{40}\\b"};
  }
  shiye::SecretScanner scanner;
  if (scanner.scan(text, settings)) {
    state.SkipWithError("the ordinary text was taken for a secret");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(scanner.scan(text, settings));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SecretScan100KB)
    ->ArgName("user_patterns")
    ->Arg(0)
    ->Arg(3)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
