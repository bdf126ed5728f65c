// Costs of the background loops when nothing happens: one clipboard pass
// that finds the same text again, and the CPU the four loops use over a
// minute of idling.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include "app/startup.h"
#include "capture/clipboard_capture.h"
#include "commands/dispatcher.h"
#include "silent_server.h"
#include "tasks/background.h"
#include "util/entry_limits.h"

namespace {

class NoInput final : public shiye::IdleTime {
 public:
  double seconds_since_last_input() override { return 0; }
};

class LongIdle final : public shiye::IdleTime {
 public:
  double seconds_since_last_input() override { return 3600; }
};

struct ScratchJournal {
  ScratchJournal() {
    std::string templ = (std::filesystem::temp_directory_path() / "shiye-loops-XXXXXX").string();
    dir = ::mkdtemp(templ.data());
  }
  ~ScratchJournal() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

shiye::Result<shiye::DataStartup> start(const ScratchJournal& scratch, std::string clip_text) {
  auto services = std::make_shared<shiye::Services>();
  // The text stays on the clipboard: every pass reads the same snapshot.
  services->clipboard_snapshot = std::make_shared<shiye::ClipboardSnapshot>();
  services->clipboard_snapshot->publish_text(std::move(clip_text));
  services->idle = std::make_shared<NoInput>();
  return shiye::start_data(scratch.dir, services, std::make_shared<shiye::SystemClock>());
}

// One capture pass with an unchanged 1 MB text: read, trim, hash, compare.
// The text stays within the entry cap, so the pass is the one for a text
// that was stored.
void BM_CapturePassSameText1MB(benchmark::State& state) {
  ScratchJournal scratch;
  const std::string line = "拾页 journal line with some words 0123456789\n";
  std::string text;
  while (text.size() + line.size() <= shiye::kMaxEntryBytes) {
    text += line;
  }
  auto started = start(scratch, text);
  if (!started.ok()) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  shiye::ClipboardCapture capture(started->app);
  const shiye::Settings settings = started->app.state->settings_copy();
  capture.pass(settings);  // stores it once
  for (auto _ : state) {
    capture.pass(settings);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CapturePassSameText1MB)->Unit(benchmark::kMillisecond);

// The four loops with nothing to do (a short text that never changes, no API
// key, no reminders) for a minute of wall time: CPU seconds used.
void BM_IdleLoopsOneMinute(benchmark::State& state) {
  ScratchJournal scratch;
  auto started = start(scratch, "the same short text");
  if (!started.ok()) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  for (auto _ : state) {
    const double before = cpu_seconds();
    {
      auto loops = shiye::spawn_background(started->app);
      std::this_thread::sleep_for(std::chrono::seconds(60));
    }
    const double used = cpu_seconds() - before;
    state.counters["cpu_seconds"] = used;
    state.counters["percent_of_one_core"] = used / 60.0 * 100.0;
  }
}
BENCHMARK(BM_IdleLoopsOneMinute)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Quitting while the AI service hangs: five AI commands and the idle
// organiser wait on a service that accepts and never answers. Time from the
// quit request until every loop and task thread has ended.
void BM_QuitWithHungService(benchmark::State& state) {
  shiye::testing::SilentServer silent;
  for (auto _ : state) {
    ScratchJournal scratch;
    auto services = std::make_shared<shiye::Services>();
    services->idle = std::make_shared<LongIdle>();
    auto started = shiye::start_data(scratch.dir, services, std::make_shared<shiye::SystemClock>());
    if (!started.ok()) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    shiye::App app = started->app;
    {
      std::lock_guard lock(app.state->settings_mutex);
      app.state->settings.api_key = "sk-bench";
      app.state->settings.base_url = silent.base_url();
      app.state->settings.idle_threshold_min = 0;
    }
    shiye::Dispatcher dispatcher(app);
    (void)dispatcher.run("add_entry", {{"content", "waiting for the organiser"}});
    const int before = silent.accepted();
    auto loops = shiye::spawn_background(app);
    for (int i = 0; i < 5; ++i) {
      dispatcher.invoke("ai_search_terms", {{"query", "hung"}}, [](auto) {});
    }
    // The idle organiser's first pass comes after its 10-second wait.
    while (silent.accepted() < before + 6) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto quit = std::chrono::steady_clock::now();
    loops.reset();
    app.tasks->shutdown();
    app.ordered_jobs->shutdown();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count());
  }
}
BENCHMARK(BM_QuitWithHungService)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
