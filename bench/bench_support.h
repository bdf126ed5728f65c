#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "journal_fixture.h"

namespace shiye::bench {

// Every case runs five repetitions and reports mean, median, spread.
inline constexpr int kRepetitions = 5;

// Fixed iteration counts: `at_100k` per repetition on the small journal, and
// `at_1m` on the large one.
inline std::int64_t iterations_for(const JournalSize& size, std::int64_t at_100k,
                                   std::int64_t at_1m) {
  return size.entries <= 100'000 ? at_100k : at_1m;
}

// Registers `name/<size>` with millisecond units, fixed iterations and
// repetitions reported as aggregates.
template <class Fn>
benchmark::internal::Benchmark* register_case(const std::string& name, const JournalSize& size,
                                              std::int64_t iterations, Fn&& fn) {
  return benchmark::RegisterBenchmark((name + "/" + size.label).c_str(), std::forward<Fn>(fn))
      ->Unit(benchmark::kMillisecond)
      ->Iterations(iterations)
      ->Repetitions(kRepetitions)
      ->ReportAggregatesOnly(true);
}

// Number of items in a command result: array length, or the "total" of a
// page, or 1.
inline double result_size(const nlohmann::ordered_json& out) {
  if (out.is_array()) {
    return static_cast<double>(out.size());
  }
  if (out.is_object() && out.contains("total")) {
    return out["total"].get<double>();
  }
  return 1.0;
}

// Limits and offsets must be unsigned JSON numbers, as the bridge decodes
// them from text; a signed literal is rejected as "expected u64".
// Runs a read-only dispatcher command on the shared journal of a size: one
// untimed call first (statement preparation, warm pages), then the timed loop.
inline void run_command(benchmark::State& state, const JournalSize& size,
                        const std::string& command, const nlohmann::json& args) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  Dispatcher& dispatcher = (*journal)->dispatcher();
  auto warm = dispatcher.run(command, args);
  if (!warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = dispatcher.run(command, args);
    benchmark::DoNotOptimize(out);
  }
  state.counters["items"] = result_size(*warm);
}

}  // namespace shiye::bench
