// The write paths: add_entry through the dispatcher and the store's
// mark_processed, on a private copy of each journal so that the cached
// journals stay as generated.

#include <time.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "db/entries.h"
#include "reference_store.h"

namespace shiye::bench {
namespace {

// This thread's CPU time. The writers' wall time is dominated by the commit's
// fsync, which varies with what the disk did just before far more than with
// the writer (the same writer measured 0.46 ms or 1.1 ms depending on
// whether it ran right after another commit); their own work is CPU time.
// SQLite copies the WAL back into the database in whichever commit passes
// its threshold, tens of milliseconds that would land on one of the two
// writers at random. The paired loops checkpoint between iterations instead,
// outside the measured calls.
void pause_checkpoints(AppState& app_state, bool paused) {
  (void)app_state.with_db([&](db::Connection& conn) {
    return conn.exec(paused ? "PRAGMA wal_autocheckpoint = 0" : "PRAGMA wal_autocheckpoint = 1000");
  });
}

void checkpoint(AppState& app_state) {
  (void)app_state.with_db(
      [&](db::Connection& conn) { return conn.exec("PRAGMA wal_checkpoint(PASSIVE)"); });
}

struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock, duration>;
  static time_point now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec));
  }
};

// One store call under the connection lock, in this thread's CPU time, the
// WAL checkpointed afterwards outside the measurement. False after an error
// (the benchmark is then skipped).
template <class Call>
bool timed_store_call(benchmark::State& state, AppState& app_state, Call&& call) {
  const auto t0 = ThreadCpuClock::now();
  auto done = app_state.with_db(std::forward<Call>(call));
  const auto spent = ThreadCpuClock::now() - t0;
  if (!done.ok()) {
    state.SkipWithError(done.error().c_str());
    return false;
  }
  checkpoint(app_state);
  state.SetIterationTime(std::chrono::duration<double>(spent).count());
  return true;
}

void add_entry(benchmark::State& state, const JournalSize& size) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  Dispatcher& dispatcher = (*journal)->dispatcher();
  // Unique texts of ordinary length, made before the timed loop.
  static std::int64_t serial = 0;
  auto next_args = [] {
    ++serial;
    return nlohmann::json{{"content", "bench note " + std::to_string(serial) +
                                          " 今天整理了数据库索引的笔记，check the query plan of "
                                          "search " +
                                          std::to_string(serial * 7919)}};
  };
  const auto warm = dispatcher.run("add_entry", next_args());
  if (!warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  std::vector<nlohmann::json> args;
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
    args.push_back(next_args());
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto out = dispatcher.run("add_entry", args[next++]);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// The store's insert alone (no dispatcher), with the lookup structures kept
// current or, `plain`, without them. Timed in this thread's CPU time, with
// the WAL checkpointed between iterations: a commit's wall time is mostly
// its fsync, and whichever commit passes the checkpoint threshold pays tens
// of milliseconds for copying the WAL back, both of which say nothing about
// the writer.
void insert_store(benchmark::State& state, const JournalSize& size, bool plain) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  AppState& app_state = *(*journal)->dispatcher().app().state;
  static std::int64_t serial = 1'000'000;
  pause_checkpoints(app_state, true);
  for (auto _ : state) {
    ++serial;
    const std::string text = "store note " + std::to_string(serial) +
                             " 今天整理了数据库索引的笔记，check the query plan of search " +
                             std::to_string(serial * 7919);
    const bool ok = timed_store_call(state, app_state, [&](db::Connection& conn) {
      return plain ? reference::insert_entry(conn, *app_state.clock, text, "manual", true)
                   : db::insert_entry(conn, *app_state.clock, text, "manual", true);
    });
    if (!ok) {
      break;
    }
  }
  pause_checkpoints(app_state, false);
}

// mark_processed with or without the lookup structures, timed as
// insert_store, on entries still unprocessed.
void mark_store(benchmark::State& state, const JournalSize& size, bool plain) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  AppState& app_state = *(*journal)->dispatcher().app().state;
  auto batch = app_state.with_db([&](db::Connection& conn) {
    return db::unprocessed_batch(conn, static_cast<std::int64_t>(state.max_iterations));
  });
  if (!batch.ok() || batch->size() < static_cast<std::size_t>(state.max_iterations)) {
    state.SkipWithError(batch.ok() ? "too few unprocessed entries" : batch.error().c_str());
    return;
  }
  pause_checkpoints(app_state, true);
  std::size_t next = 0;
  for (auto _ : state) {
    const db::UnprocessedRow& row = (*batch)[next++];
    const bool ok = timed_store_call(state, app_state, [&](db::Connection& conn) {
      return plain ? reference::mark_processed(conn, *app_state.clock, row.id, row.raw_content,
                                               "bench title", "其他", R"(["笔记"])")
                   : db::mark_processed(conn, *app_state.clock, row.id, row.raw_content,
                                        "bench title", "其他", R"(["笔记"])");
    });
    if (!ok) {
      break;
    }
  }
  pause_checkpoints(app_state, false);
}

// What preprocessing does per entry once the AI has answered: mark_processed
// under the connection lock, on entries still unprocessed.
void mark_processed(benchmark::State& state, const JournalSize& size) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  AppState& app_state = *(*journal)->dispatcher().app().state;
  auto batch = app_state.with_db([&](db::Connection& conn) {
    return db::unprocessed_batch(conn, static_cast<std::int64_t>(state.max_iterations));
  });
  if (!batch.ok() || batch->size() < static_cast<std::size_t>(state.max_iterations)) {
    state.SkipWithError(batch.ok() ? "too few unprocessed entries" : batch.error().c_str());
    return;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    const db::UnprocessedRow& row = (*batch)[next++];
    auto done = app_state.with_db([&](db::Connection& conn) {
      return db::mark_processed(conn, *app_state.clock, row.id, row.raw_content, "bench title",
                                "其他", R"(["笔记"])");
    });
    if (!done.ok()) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}

const bool kRegistered = [] {
  for (const JournalSize& size : journal_sizes()) {
    register_case("add_entry", size, iterations_for(size, 10, 3),
                  [size](benchmark::State& state) { add_entry(state, size); });
    register_case("mark_processed", size, iterations_for(size, 10, 3),
                  [size](benchmark::State& state) { mark_processed(state, size); });
    for (const bool plain : {false, true}) {
      const std::string suffix = plain ? "_plain" : "";
      register_case("insert_store" + suffix, size, 1000, [size, plain](benchmark::State& state) {
        insert_store(state, size, plain);
      })->UseManualTime();
      register_case("mark_store" + suffix, size, 500, [size, plain](benchmark::State& state) {
        mark_store(state, size, plain);
      })->UseManualTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace shiye::bench
