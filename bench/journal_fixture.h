#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "commands/dispatcher.h"
#include "db/connection.h"
#include "db/search_readers.h"
#include "util/result.h"
#include "util/time.h"

namespace shiye::bench {

// Words whose frequency the generator controls, so that query cases are
// well defined at every journal size.
inline constexpr std::string_view kFewHitsWord = "kumquatwire";  // planted in kPlantedCount entries
inline constexpr std::string_view kRarePairWord = "琥珀";        // two characters, planted likewise
inline constexpr std::string_view kNoHitsWord = "quasarmoth";    // in no entry and no summary
inline constexpr int kPlantedCount = 20;

// Frequent vocabulary words used as "many hits" queries.
inline constexpr std::string_view kCommonLatinWord = "project";
inline constexpr std::string_view kCommonHanWord = "数据库";  // three characters
inline constexpr std::string_view kCommonPairWord = "时间";   // two characters

struct JournalSize {
  std::string label;  // "100k", "1m": the suffix of benchmark names
  std::int64_t entries = 0;
};

// The journal sizes the suite runs on.
const std::vector<JournalSize>& journal_sizes();

// Where generated journals are cached: $SHIYE_BENCH_DATA when set, else the
// data folder next to the benchmark sources.
std::filesystem::path data_root();

// What generation wrote next to a journal (fixture.json).
struct FixtureStamp {
  std::string generator;
  std::int64_t entries = 0;
  std::int64_t processed = 0;
  std::int64_t summaries = 0;
  double seconds = 0.0;
  std::uint64_t db_bytes = 0;
};

// The data folder of the journal of this size, generated first when missing
// or made by another generator version. Progress goes to stderr.
Result<std::filesystem::path> ensure_journal(const JournalSize& size);

// Reads the stamp of a generated journal.
Result<FixtureStamp> read_stamp(const std::filesystem::path& journal_dir);

// Generates a small journal twice, once through the store operations entry
// by entry and once through the bulk writer, and compares the two. The bulk
// writer is only trusted after this passes.
Status check_bulk_writer(const std::filesystem::path& scratch_dir);

// A started application over one journal with its dispatcher and clock.
class BenchJournal {
 public:
  static Result<std::unique_ptr<BenchJournal>> start(const std::filesystem::path& data_dir);
  ~BenchJournal();
  BenchJournal(const BenchJournal&) = delete;
  BenchJournal& operator=(const BenchJournal&) = delete;

  Dispatcher& dispatcher() { return *dispatcher_; }
  db::Connection& conn() { return *app_.state->db; }
  // What the search command reads with: the connection and its helper.
  const db::SearchReaders& readers() { return *app_.state->search_readers; }
  ManualClock& clock() { return *clock_; }

 private:
  // Construction goes through start().
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit BenchJournal(Key) {}

 private:
  std::shared_ptr<ManualClock> clock_;
  App app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The journal of a size, generated when needed, started once per process and
// kept open. Benchmarks through it must not write.
Result<BenchJournal*> shared_journal(const JournalSize& size);

// A private copy of the journal of a size for benchmarks that write; made
// once per process and deleted by release_journals().
Result<BenchJournal*> scratch_journal(const JournalSize& size);

// Closes every journal started by the two functions above and deletes the
// scratch copies.
void release_journals();

}  // namespace shiye::bench
