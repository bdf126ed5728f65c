// Read paths of the journal window: search, the filtered entry list and the
// tree counts, each on the 100k and the 1m journal.

#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "bench_support.h"
#include "db/entries.h"
#include "db/search.h"
#include "reference_store.h"

namespace shiye::bench {
namespace {

struct SearchCase {
  const char* name;
  std::string_view query;
  // Iterations per repetition at 100k and at 1m.
  std::int64_t at_100k;
  std::int64_t at_1m;
};

// many_*: a frequent word, the index alone fills the 50 hits.
// few / none: fewer than 50 index hits, so the pattern scan runs as well.
// pair_*: two characters, no index; the pattern scan alone.
constexpr std::array<SearchCase, 7> kSearchCases = {{
    {"many_latin", kCommonLatinWord, 10, 3},
    {"many_han", kCommonHanWord, 10, 3},
    {"few", kFewHitsWord, 5, 2},
    {"none", kNoHitsWord, 5, 2},
    {"pair_common", kCommonPairWord, 20, 10},
    {"pair_rare", kRarePairWord, 5, 2},
    {"empty", "", 50, 20},
}};

// The store operation alone, without argument decoding, lock or JSON; with
// the second reader the search command gives it, or on one thread.
void search_sql(benchmark::State& state, const JournalSize& size, std::string_view query,
                bool with_reader) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  const db::SearchReaders alone((*journal)->conn());
  const db::SearchReaders& readers = with_reader ? (*journal)->readers() : alone;
  auto warm = db::search_hits(readers, query, 50);
  if (!warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto hits = db::search_hits(readers, query, 50);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["items"] = static_cast<double>(warm->size());
}

// The plain statements on the same journal, for the side-by-side figures.
void search_plain(benchmark::State& state, const JournalSize& size, std::string_view query) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  db::Connection& conn = (*journal)->conn();
  auto warm = reference::search_hits(conn, query, 50);
  if (!warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto hits = reference::search_hits(conn, query, 50);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["items"] = static_cast<double>(warm->size());
}

template <class Read>
void store_read(benchmark::State& state, const JournalSize& size, Read read) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  db::Connection& conn = (*journal)->conn();
  if (auto warm = read(conn); !warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = read(conn);
    benchmark::DoNotOptimize(out);
  }
}

// The JSON building of the search command alone, on the hits of one query:
// the part of the dispatcher's cost that grows with the size of the hits.
void search_encode(benchmark::State& state, const JournalSize& size, std::string_view query) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  auto hits = db::search_hits((*journal)->conn(), query, 50);
  if (!hits.ok()) {
    state.SkipWithError(hits.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto out = db::to_json_array(*hits);
    benchmark::DoNotOptimize(out);
  }
  state.counters["items"] = static_cast<double>(hits->size());
}

// The store operation and the dispatcher command alternately in one loop, so
// that both see the same machine state; the timed figure is the command's,
// and the counters give both means and their ratio.
void search_paired(benchmark::State& state, const JournalSize& size, std::string_view query) {
  auto journal = shared_journal(size);
  if (!journal.ok()) {
    state.SkipWithError(journal.error().c_str());
    return;
  }
  const db::SearchReaders& readers = (*journal)->readers();
  Dispatcher& dispatcher = (*journal)->dispatcher();
  const nlohmann::json args = {{"query", std::string(query)}, {"limit", std::uint64_t{50}}};
  if (auto warm = dispatcher.run("search", args); !warm.ok()) {
    state.SkipWithError(warm.error().c_str());
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration sql_total{};
  Clock::duration dispatch_total{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto hits = db::search_hits(readers, query, 50);
    benchmark::DoNotOptimize(hits);
    const auto t1 = Clock::now();
    auto out = dispatcher.run("search", args);
    benchmark::DoNotOptimize(out);
    const auto t2 = Clock::now();
    sql_total += t1 - t0;
    dispatch_total += t2 - t1;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double n = static_cast<double>(state.iterations());
  const double sql_ms = std::chrono::duration<double, std::milli>(sql_total).count() / n;
  const double dispatch_ms = std::chrono::duration<double, std::milli>(dispatch_total).count() / n;
  state.counters["sql_ms"] = sql_ms;
  state.counters["dispatch_ms"] = dispatch_ms;
  state.counters["overhead_pct"] = sql_ms > 0 ? 100.0 * (dispatch_ms - sql_ms) / sql_ms : 0.0;
}

// Arguments of list_entries_filtered: the first page of 20 plus `filter`.
// Numbers are unsigned JSON values, as the bridge decodes them from text.
nlohmann::json page_args(nlohmann::json filter) {
  filter["limit"] = std::uint64_t{20};
  filter["offset"] = std::uint64_t{0};
  return filter;
}

const bool kRegistered = [] {
  for (const JournalSize& size : journal_sizes()) {
    for (const SearchCase& c : kSearchCases) {
      const nlohmann::json args = {{"query", std::string(c.query)}, {"limit", std::uint64_t{50}}};
      const std::int64_t iterations = iterations_for(size, c.at_100k, c.at_1m);
      register_case(
          std::string("search_dispatch/") + c.name, size, iterations,
          [size, args](benchmark::State& state) { run_command(state, size, "search", args); });
      register_case(std::string("search_sql/") + c.name, size, iterations,
                    [size, query = c.query](benchmark::State& state) {
                      search_sql(state, size, query, true);
                    });
      if (c.name == std::string_view("many_latin") || c.name == std::string_view("many_han")) {
        register_case(std::string("search_sql_one_thread/") + c.name, size, iterations,
                      [size, query = c.query](benchmark::State& state) {
                        search_sql(state, size, query, false);
                      });
      }
      register_case(
          std::string("search_paired/") + c.name, size, iterations,
          [size, query = c.query](benchmark::State& state) { search_paired(state, size, query); })
          ->UseManualTime();
      register_case(
          std::string("search_plain/") + c.name, size, iterations_for(size, 5, 2),
          [size, query = c.query](benchmark::State& state) { search_plain(state, size, query); });
      register_case(
          std::string("search_encode/") + c.name, size, 20,
          [size, query = c.query](benchmark::State& state) { search_encode(state, size, query); });
    }
    const std::array<std::pair<const char*, nlohmann::json>, 3> list_cases = {{
        {"plain", page_args(nlohmann::json::object())},
        {"category", page_args({{"category", "代码"}})},
        {"query", page_args({{"query", std::string(kCommonLatinWord)}})},
    }};
    const std::array<std::int64_t, 3> list_iterations = {
        iterations_for(size, 50, 20), iterations_for(size, 10, 3), iterations_for(size, 5, 2)};
    for (std::size_t i = 0; i < list_cases.size(); ++i) {
      register_case(std::string("list_filtered/") + list_cases[i].first, size, list_iterations[i],
                    [size, args = list_cases[i].second](benchmark::State& state) {
                      run_command(state, size, "list_entries_filtered", args);
                    });
    }
    // The store operations, new and plain, on the same filters.
    const std::array<std::pair<const char*, db::PageFilter>, 6> filters = {{
        {"plain", db::PageFilter{}},
        {"category", db::PageFilter{"代码"}},
        {"source", db::PageFilter{std::nullopt, "manual"}},
        {"query", db::PageFilter{std::nullopt, std::nullopt, std::string(kCommonLatinWord)}},
        {"query_rare", db::PageFilter{std::nullopt, std::nullopt, std::string(kFewHitsWord)}},
        {"query_pair", db::PageFilter{"代码", std::nullopt, std::string(kRarePairWord)}},
    }};
    for (const auto& [name, filter] : filters) {
      register_case(std::string("list_sql/") + name, size, iterations_for(size, 10, 5),
                    [size, filter](benchmark::State& state) {
                      store_read(state, size, [&](db::Connection& conn) {
                        return db::list_entries_page(conn, filter);
                      });
                    });
      register_case(std::string("list_plain/") + name, size, iterations_for(size, 5, 2),
                    [size, filter](benchmark::State& state) {
                      store_read(state, size, [&](db::Connection& conn) {
                        return reference::list_entries_page(conn, filter);
                      });
                    });
    }
    register_case("tree_stats", size, iterations_for(size, 10, 3), [size](benchmark::State& state) {
      run_command(state, size, "get_tree_stats", nlohmann::json::object());
    });
    register_case(
        "tree_stats_plain", size, iterations_for(size, 5, 2), [size](benchmark::State& state) {
          store_read(state, size, [](db::Connection& conn) { return reference::tree_stats(conn); });
        });
  }
  return true;
}();

}  // namespace
}  // namespace shiye::bench
