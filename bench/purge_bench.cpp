// Forgetting the last 15 minutes and the purge that follows, on a private
// copy of each journal: how long the purge takes (wall and its own CPU time,
// at the lowest priority as the app runs it), alone and while a frequent
// word is searched without pause, and what it does to that search, against
// the same search with no purge running.

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "db/purge.h"
#include "db/removal.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/search.h"
#include "purge/journal_purge.h"
#include "util/time.h"

namespace shiye::bench {
namespace {

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[at];
}

// One search of the frequent word as the search command runs it (with its
// second reader), in milliseconds.
double timed_search(BenchJournal& journal) {
  const auto t0 = std::chrono::steady_clock::now();
  auto hits = journal.dispatcher().app().state->with_search([&](const db::SearchReaders& readers) {
    return db::search_hits(readers, kCommonLatinWord, 50);
  });
  benchmark::DoNotOptimize(hits);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// `searching`: a frequent word is searched without pause while the purge
// runs; otherwise the purge has the machine to itself.
void forget_and_purge(benchmark::State& state, const JournalSize& size, bool searching) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  BenchJournal& bench = **journal;
  AppState& app_state = *bench.dispatcher().app().state;
  for (int i = 0; i < 3; ++i) {
    timed_search(bench);  // statements prepared, pages warm
  }
  std::vector<double> quiet;
  for (int i = 0; i < 30; ++i) {
    quiet.push_back(timed_search(bench));
  }
  for (auto _ : state) {
    // The last 15 minutes of the journal's own time line.
    auto newest = app_state.with_db([](db::Connection& conn) {
      return db::query_integer(conn, "SELECT max(id) FROM entries");
    });
    auto since = app_state.with_db([&](db::Connection& conn) -> Result<std::string> {
      SHIYE_ASSIGN(auto q, conn.prepare("SELECT datetime(created_at, '-15 minutes') FROM entries "
                                        "WHERE id = ?1"));
      q.bind(1, newest.ok() ? *newest : 0);
      return db::require_one<std::string>(q, [](const db::Query& r) { return r.text(0); });
    });
    if (!since.ok()) {
      state.SkipWithError(since.error().c_str());
      return;
    }
    const auto forget_start = std::chrono::steady_clock::now();
    auto deleted = app_state.with_db(
        [&](db::Connection& conn) { return db::delete_entries_since(conn, *since); });
    const double forget_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - forget_start)
            .count();
    if (!deleted.ok()) {
      state.SkipWithError(deleted.error().c_str());
      return;
    }

    // The purge as the app's worker runs it: its own connection and thread,
    // the lowest priority, the default pace.
    std::atomic<bool> done = false;
    double purge_cpu = 0.0;
    std::string purge_error;
    const auto purge_start = std::chrono::steady_clock::now();
    std::thread purge([&] {
      (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
      const double cpu0 = thread_cpu_seconds();
      auto conn = db::open_journal_reader((app_state.data_dir / "shiye.db").string());
      Status purged =
          conn.ok() ? purge_journal(**conn, PurgePace{}, {}) : Status(fail(conn.error()));
      if (!purged.ok()) {
        purge_error = purged.error();
      }
      purge_cpu = thread_cpu_seconds() - cpu0;
      done = true;
    });
    std::vector<double> during;
    while (!done) {
      if (searching) {
        during.push_back(timed_search(bench));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    purge.join();
    const double purge_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - purge_start).count();
    if (!purge_error.empty()) {
      state.SkipWithError(purge_error.c_str());
      return;
    }
    state.SetIterationTime(purge_wall);
    state.counters["forgotten"] = static_cast<double>(deleted->size());
    state.counters["forget_ms"] = forget_ms;
    state.counters["purge_cpu_s"] = purge_cpu;
    if (searching) {
      state.counters["searches_during"] = static_cast<double>(during.size());
      state.counters["search_during_p50_ms"] = percentile(during, 0.5);
      state.counters["search_during_p90_ms"] = percentile(during, 0.9);
      state.counters["search_during_max_ms"] = percentile(during, 1.0);
    }
    state.counters["search_quiet_p50_ms"] = percentile(quiet, 0.5);
    state.counters["search_quiet_p90_ms"] = percentile(quiet, 0.9);
  }
}

const bool kRegistered = [] {
  for (const JournalSize& size : journal_sizes()) {
    for (const bool searching : {false, true}) {
      const std::string name = searching ? "forget_and_purge_searching/" : "forget_and_purge/";
      benchmark::RegisterBenchmark(
          (name + size.label).c_str(),
          [size, searching](benchmark::State& state) { forget_and_purge(state, size, searching); })
          ->Unit(benchmark::kSecond)
          ->Iterations(1)
          ->Repetitions(1)
          ->UseManualTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace shiye::bench
