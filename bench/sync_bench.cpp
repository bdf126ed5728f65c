// Sync between machines on real journals (SQLite files) and a real folder in
// a temporary directory: the pass that sends one change, a device joining a
// group of 100 000 entries, the folder's size after many edits, and the CPU
// the sync loop uses when there is nothing to do.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/startup.h"
#include "commands/dispatcher.h"
#include "db/connection.h"
#include "db/entries.h"
#include "db/rows.h"
#include "sync/change_file.h"
#include "sync/journal_sync.h"
#include "tasks/sync_loop.h"
#include "tasks/sync_pass.h"
#include "util/logging.h"
#include "util/time.h"

namespace shiye::bench {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassphrase = "bench passphrase 同步口令";

// A temporary directory on the same disk as the journals, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "shiye-sync-bench-XXXXXX").string();
    path_ = ::mkdtemp(templ.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One device: the app's data (its own data folder) with the sync folder and
// device name set through the settings, as the settings page sets them.
class SyncDevice {
 public:
  static Result<std::unique_ptr<SyncDevice>> start(const fs::path& home, const std::string& name,
                                                   const fs::path& folder) {
    auto services = std::make_shared<Services>();
    services->paths = Paths{home / "Documents", home};
    SHIYE_ASSIGN(DataStartup started,
                 start_data(home / "data", services, std::make_shared<SystemClock>()));
    auto device = std::make_unique<SyncDevice>(std::move(started.app), home / "data");
    SHIYE_TRY(device->call(
        "save_settings", {{"settings", {{"syncFolder", folder.string()}, {"deviceName", name}}}}));
    return device;
  }

  SyncDevice(App app, fs::path data_dir)
      : app_(std::move(app)), dispatcher_(app_), data_dir_(std::move(data_dir)) {}

  Status call(const std::string& command, const json& args) {
    auto out = dispatcher_.run(command, args);
    app_.tasks->wait_idle();
    if (!out.ok()) {
      return fail(command + ": " + out.error());
    }
    return {};
  }

  // Starts the group in the folder (the key is derived once, here).
  Status start_group() { return call("set_sync_passphrase", {{"passphrase", kPassphrase}}); }

  // Joins with a copy of another device's key file, as the tests do:
  // deriving the key again would only cost time.
  Status join(const SyncDevice& founder) {
    std::error_code ec;
    fs::copy_file(founder.data_dir_ / sync::JournalSync::kKeyFileName,
                  data_dir_ / sync::JournalSync::kKeyFileName, fs::copy_options::overwrite_existing,
                  ec);
    return ec ? fail("copying the key: " + ec.message()) : Status{};
  }

  // `count` new entries through the store, in one transaction: setting up,
  // not measured.
  Status add_entries(std::int64_t count, const std::string& prefix) {
    return app_.state->with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(auto tx, db::Transaction::begin(conn));
      for (std::int64_t i = 0; i < count; ++i) {
        SHIYE_TRY(
            db::insert_entry(conn, *app_.state->clock, entry_text(prefix, i), "manual", true));
      }
      return tx.commit();
    });
  }

  Result<std::vector<std::int64_t>> entry_ids() {
    std::vector<std::int64_t> ids;
    SHIYE_TRY(app_.state->with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(auto q, conn.prepare("SELECT id FROM entries ORDER BY id"));
      SHIYE_ASSIGN(ids, db::collect<std::int64_t>(q, db::first_integer));
      return {};
    }));
    return ids;
  }

  Result<std::int64_t> entry_count() {
    std::int64_t count = 0;
    SHIYE_TRY(app_.state->with_db([&](db::Connection& conn) -> Status {
      SHIYE_ASSIGN(auto q, conn.prepare("SELECT COUNT(*) FROM entries"));
      SHIYE_ASSIGN(count, db::require_one<std::int64_t>(q, db::first_integer));
      return {};
    }));
    return count;
  }

  // One pass of the app (what sync_now and the sync loop run).
  Result<sync::PassOutcome> pass() {
    sync::PassOutcome outcome = run_sync_pass(app_);
    app_.tasks->wait_idle();
    if (!outcome.errors.empty()) {
      return fail("sync pass: " + outcome.errors.front());
    }
    return outcome;
  }

  Status pass_ok() {
    auto outcome = pass();
    return outcome.ok() ? Status{} : std::move(outcome).take_error();
  }

  // This device's own sub-folder of the sync folder.
  fs::path own_folder(const fs::path& folder) {
    auto status = sync_status_of(app_);
    return status.ok() ? folder / "shiye" / (*status)["deviceId"].get<std::string>() : fs::path();
  }

  App& app() { return app_; }
  Dispatcher& dispatcher() { return dispatcher_; }

  static std::string entry_text(const std::string& prefix, std::int64_t i) {
    return prefix + " " + std::to_string(i) +
           " 今天整理了同步文件夹里的笔记，check the change files of device " +
           std::to_string(i * 7919) + " 以及数据库的索引";
  }

 private:
  App app_;
  Dispatcher dispatcher_;
  fs::path data_dir_;
};

// Collects what the core logs while it lives.
class LogCapture {
 public:
  LogCapture() : logger_(log_lib()) {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
    sink_->set_pattern("%v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines_with(const std::string& part) {
    logger_->flush();
    std::vector<std::string> found;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
      if (line.find(part) != std::string::npos) {
        found.push_back(line);
      }
    }
    return found;
  }

 private:
  std::shared_ptr<spdlog::logger> logger_;
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// This thread's CPU time: a pass runs on the thread that calls it.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Bytes of one device's folder, and of its newest snapshot.
struct FolderSize {
  std::uintmax_t total = 0;
  std::uintmax_t snapshot = 0;
  std::int64_t change_files = 0;
};

FolderSize folder_size(const fs::path& own) {
  FolderSize size;
  std::uint64_t newest = 0;
  for (const auto& item : fs::directory_iterator(own)) {
    const std::string name = item.path().filename().string();
    const std::uintmax_t bytes = fs::file_size(item.path());
    size.total += bytes;
    if (const auto seq = sync::parse_snapshot_file_name(name); seq && *seq >= newest) {
      newest = *seq;
      size.snapshot = bytes;
    }
    if (sync::parse_change_file_name(name)) {
      ++size.change_files;
    }
  }
  return size;
}

// Two devices in one group over one folder; B joins with A's key.
struct Group {
  ScratchDir dir;
  std::unique_ptr<SyncDevice> a;
  std::unique_ptr<SyncDevice> b;

  fs::path folder() const { return dir.path() / "Sync"; }

  Status start(bool with_b) {
    fs::create_directories(folder());
    SHIYE_ASSIGN(a, SyncDevice::start(dir.path() / "a", "书房", folder()));
    SHIYE_TRY(a->start_group());
    if (with_b) {
      SHIYE_ASSIGN(b, SyncDevice::start(dir.path() / "b", "laptop", folder()));
      SHIYE_TRY(b->join(*a));
    }
    return {};
  }
};

// One new entry goes out: a device with sync on whose 10 000 entries are
// already in the folder adds one entry (not measured) and runs one pass
// (measured, wall time).
void BM_SyncExportOneChange(benchmark::State& state) {
  Group group;
  Status ready = group.start(false);
  if (ready.ok()) {
    ready = group.a->add_entries(10'000, "exported");
  }
  if (ready.ok()) {
    ready = group.a->pass_ok();
  }
  if (!ready.ok()) {
    state.SkipWithError(ready.error().c_str());
    return;
  }
  std::int64_t serial = 0;
  double slowest = 0;
  double pass_cpu = 0;
  std::int64_t exported = 0;
  for (auto _ : state) {
    const Status added =
        group.a->call("add_entry", {{"content", SyncDevice::entry_text("one more", ++serial)}});
    if (!added.ok()) {
      state.SkipWithError(added.error().c_str());
      break;
    }
    const double cpu0 = thread_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    auto outcome = group.a->pass();
    const double spent = seconds_since(t0);
    pass_cpu += thread_cpu_seconds() - cpu0;
    if (!outcome.ok()) {
      state.SkipWithError(outcome.error().c_str());
      break;
    }
    exported += outcome->exported;
    slowest = std::max(slowest, spent);
    state.SetIterationTime(spent);
  }
  state.counters["slowest_ms"] = slowest * 1e3;
  state.counters["pass_cpu_ms"] =
      pass_cpu * 1e3 /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  state.counters["exported"] = static_cast<double>(exported);
  state.counters["change_files"] =
      static_cast<double>(folder_size(group.a->own_folder(group.folder())).change_files);
}
BENCHMARK(BM_SyncExportOneChange)->Iterations(300)->UseManualTime()->Unit(benchmark::kMillisecond);

// A device joins a group of 100 000 entries: A writes its whole journal out
// (export_s), then B, empty, with the same key, applies all of it in one
// pass (the measured time). The log must show B's progress lines.
void BM_SyncJoin100k(benchmark::State& state) {
  constexpr std::int64_t kEntries = 100'000;
  for (auto _ : state) {
    Group group;
    Status ready = group.start(true);
    if (ready.ok()) {
      ready = group.a->add_entries(kEntries, "group");
    }
    if (!ready.ok()) {
      state.SkipWithError(ready.error().c_str());
      break;
    }
    const auto export_start = std::chrono::steady_clock::now();
    auto exported = group.a->pass();
    const double export_s = seconds_since(export_start);
    if (!exported.ok() || exported->exported != kEntries) {
      state.SkipWithError(exported.ok() ? "A did not write every entry out"
                                        : exported.error().c_str());
      break;
    }
    const FolderSize a_folder = folder_size(group.a->own_folder(group.folder()));

    LogCapture log;
    const double join_cpu0 = thread_cpu_seconds();
    const auto join_start = std::chrono::steady_clock::now();
    auto joined = group.b->pass();
    const double join_s = seconds_since(join_start);
    const double join_cpu_s = thread_cpu_seconds() - join_cpu0;
    state.SetIterationTime(join_s);
    if (!joined.ok()) {
      state.SkipWithError(joined.error().c_str());
      break;
    }
    const auto on_b = group.b->entry_count();
    if (!on_b.ok() || *on_b != kEntries) {
      state.SkipWithError("B does not hold every entry after its pass");
      break;
    }
    const auto progress = log.lines_with("正在应用设备「书房」的更改：");
    if (progress.empty()) {
      state.SkipWithError("no progress lines in the log");
      break;
    }
    state.SetLabel(progress.back());
    state.counters["export_s"] = export_s;
    state.counters["join_cpu_s"] = join_cpu_s;
    state.counters["imported"] = static_cast<double>(joined->imported);
    state.counters["progress_lines"] = static_cast<double>(progress.size());
    state.counters["folder_MiB"] = static_cast<double>(a_folder.total) / (1024.0 * 1024.0);
  }
}
BENCHMARK(BM_SyncJoin100k)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The folder after many edits: 1 000 entries, then 10 000 title changes
// through update_entry in 100 passes of 100, with a second device syncing
// after each so that A may fold its files. Reports A's folder against its
// newest snapshot.
void BM_SyncFolderSizeAfterEdits(benchmark::State& state) {
  for (auto _ : state) {
    Group group;
    Status ready = group.start(true);
    if (ready.ok()) {
      ready = group.a->add_entries(1'000, "edited");
    }
    if (ready.ok()) {
      ready = group.a->pass_ok();
    }
    if (ready.ok()) {
      ready = group.b->pass_ok();
    }
    auto ids = group.a->entry_ids();
    if (!ready.ok() || !ids.ok()) {
      state.SkipWithError(ready.ok() ? ids.error().c_str() : ready.error().c_str());
      break;
    }
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t edits = 0;
    double largest_ratio = 0;  // after any round, before the last fold
    for (int round = 0; round < 100 && ready.ok(); ++round) {
      for (int i = 0; i < 100 && ready.ok(); ++i) {
        const std::int64_t id = (*ids)[static_cast<std::size_t>((round * 100 + i * 7) % 1000)];
        ready = group.a->call("update_entry", {{"id", id},
                                               {"title", "第 " + std::to_string(round) + " 次修改"},
                                               {"category", "其他"},
                                               {"tags", "[]"}});
        ++edits;
      }
      if (ready.ok()) {
        ready = group.a->pass_ok();
      }
      if (ready.ok()) {
        ready = group.b->pass_ok();
      }
      const FolderSize now = folder_size(group.a->own_folder(group.folder()));
      if (now.snapshot > 0) {
        largest_ratio = std::max(
            largest_ratio, static_cast<double>(now.total) / static_cast<double>(now.snapshot));
      }
    }
    if (ready.ok()) {
      ready = group.a->pass_ok();  // sees that B has everything
    }
    state.SetIterationTime(seconds_since(t0));
    if (!ready.ok()) {
      state.SkipWithError(ready.error().c_str());
      break;
    }
    const FolderSize size = folder_size(group.a->own_folder(group.folder()));
    state.counters["edits"] = static_cast<double>(edits);
    state.counters["folder_KiB"] = static_cast<double>(size.total) / 1024.0;
    state.counters["snapshot_KiB"] = static_cast<double>(size.snapshot) / 1024.0;
    state.counters["change_files"] = static_cast<double>(size.change_files);
    state.counters["largest_ratio"] = largest_ratio;
    state.counters["ratio"] =
        size.snapshot == 0 ? 0.0
                           : static_cast<double>(size.total) / static_cast<double>(size.snapshot);
  }
}
BENCHMARK(BM_SyncFolderSizeAfterEdits)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The sync loop with sync on and nothing to do: a device whose 1 000
// entries are in the folder, beside a second device's files. After its
// start pass has settled (2 s), the process CPU time over 10 s, beside the
// same 10 s without the loop.
void BM_SyncIdleLoopTenSeconds(benchmark::State& state) {
  for (auto _ : state) {
    Group group;
    Status ready = group.start(true);
    if (ready.ok()) {
      ready = group.a->add_entries(1'000, "idle");
    }
    if (ready.ok()) {
      ready = group.a->pass_ok();
    }
    if (ready.ok()) {
      ready = group.b->pass_ok();
    }
    if (ready.ok() && !sync_enabled(group.a->app())) {
      ready = fail("sync is not on");
    }
    if (!ready.ok()) {
      state.SkipWithError(ready.error().c_str());
      break;
    }
    // The same wait without the loop: what the rest of the process uses.
    const double baseline_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double baseline = cpu_seconds() - baseline_before;
    const App app = group.a->app();
    std::jthread loop([app](std::stop_token stop) { sync_loop(app, std::move(stop)); });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double used = cpu_seconds() - before;
    loop.request_stop();
    loop.join();
    state.SetIterationTime(10.0);
    state.counters["cpu_ms"] = used * 1e3;
    state.counters["without_loop_cpu_ms"] = baseline * 1e3;
    state.counters["percent_of_one_core"] = used / 10.0 * 100.0;
  }
}
BENCHMARK(BM_SyncIdleLoopTenSeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace shiye::bench
