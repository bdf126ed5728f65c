// The write paths: add_entry through the dispatcher and the store's
// mark_processed, on a private copy of each journal so that the cached
// journals stay as generated.

#include <string>
#include <vector>

#include "bench_support.h"
#include "db/entries.h"
#include "reference_store.h"

namespace shiye::bench {
namespace {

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
// current or, `plain`, without them: what the structures add to a write.
void insert_store(benchmark::State& state, const JournalSize& size, bool plain) {
  auto journal = scratch_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  AppState& app_state = *(*journal)->dispatcher().app().state;
  static std::int64_t serial = 1'000'000;
  std::vector<std::string> texts;
  for (benchmark::IterationCount i = 0; i < state.max_iterations; ++i) {
    ++serial;
    texts.push_back("store note " + std::to_string(serial) +
                    " 今天整理了数据库索引的笔记，check the query plan of search " +
                    std::to_string(serial * 7919));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    auto done = app_state.with_db([&](db::Connection& conn) {
      const std::string& text = texts[next++];
      return plain ? reference::insert_entry(conn, *app_state.clock, text, "manual", true)
                   : db::insert_entry(conn, *app_state.clock, text, "manual", true);
    });
    if (!done.ok()) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}

// What preprocessing does per entry once the AI has answered: mark_processed
// under the connection lock, on entries still unprocessed (`plain`: without
// the lookup structures).
void mark_processed(benchmark::State& state, const JournalSize& size, bool plain) {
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
      return plain ? reference::mark_processed(conn, *app_state.clock, row.id, row.raw_content,
                                               "bench title", "其他", R"(["笔记"])")
                   : db::mark_processed(conn, *app_state.clock, row.id, row.raw_content,
                                        "bench title", "其他", R"(["笔记"])");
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
                  [size](benchmark::State& state) { mark_processed(state, size, false); });
    register_case("mark_processed_plain", size, iterations_for(size, 10, 3),
                  [size](benchmark::State& state) { mark_processed(state, size, true); });
    register_case("insert_store", size, iterations_for(size, 50, 20),
                  [size](benchmark::State& state) { insert_store(state, size, false); });
    register_case("insert_store_plain", size, iterations_for(size, 50, 20),
                  [size](benchmark::State& state) { insert_store(state, size, true); });
  }
  return true;
}();

}  // namespace
}  // namespace shiye::bench
