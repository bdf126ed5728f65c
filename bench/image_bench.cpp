// Images: filing one 1920×1080 screenshot as the capture loop does (decode,
// canonical PNG, thumbnail, both files written and synced, the row), and
// retention over 10 000 images: the plan alone (what a preview costs) and the
// budget carried out (rows marked, files unlinked), each on a journal of its
// own in a temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <string>

#include "app/startup.h"
#include "capture/image_intake.h"
#include "db/images.h"
#include "db/retention.h"
#include "images/image_files.h"
#include "images/pixels.h"
#include "util/sha256.h"

namespace shiye::bench {
namespace {

namespace fs = std::filesystem;

// A folder removed with its content when the case ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (fs::temp_directory_path() / "shiye-image-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void put_le(std::string& bytes, std::size_t at, std::uint32_t value, int width) {
  for (int k = 0; k < width; ++k) {
    bytes[at + k] = static_cast<char>((value >> (8 * k)) & 0xff);
  }
}

// A 24-bit BMP that looks like a screenshot to an encoder: flat panels, a
// title bar, and rows of small dark marks where text would be; `variant`
// changes a few of the marks, so that every image is a new one.
std::string screenshot_bmp(int width, int height, std::uint32_t variant) {
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  std::string bmp(54 + static_cast<std::size_t>(row_bytes) * height, '\0');
  bmp[0] = 'B';
  bmp[1] = 'M';
  put_le(bmp, 2, static_cast<std::uint32_t>(bmp.size()), 4);
  put_le(bmp, 10, 54, 4);
  put_le(bmp, 14, 40, 4);
  put_le(bmp, 18, static_cast<std::uint32_t>(width), 4);
  put_le(bmp, 22, static_cast<std::uint32_t>(height), 4);
  put_le(bmp, 26, 1, 2);
  put_le(bmp, 28, 24, 2);
  std::mt19937 marks(variant);
  for (int y = 0; y < height; ++y) {
    char* row = bmp.data() + 54 + static_cast<std::size_t>(row_bytes) * (height - 1 - y);
    const bool title_bar = y < 32;
    const bool text_line = !title_bar && (y % 24) >= 6 && (y % 24) < 18;
    for (int x = 0; x < width; ++x) {
      std::uint8_t grey = title_bar ? 60 : (x < 280 ? 236 : 250);
      if (text_line && x > 300 && x < width - 200 && (marks() % 3) == 0) {
        grey = 40;
      }
      row[3 * x] = static_cast<char>(grey);
      row[3 * x + 1] = static_cast<char>(grey);
      row[3 * x + 2] = static_cast<char>(title_bar ? 120 : grey);
    }
  }
  return bmp;
}

Result<DataStartup> start_in(const fs::path& folder, std::shared_ptr<ManualClock> clock) {
  return start_data(folder / "data", std::make_shared<Services>(), std::move(clock));
}

void BM_FileScreenshot1080p(benchmark::State& state) {
  ScratchFolder scratch;
  auto started = start_in(scratch.path(), std::make_shared<ManualClock>());
  if (!started.ok()) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  App app = started->app;
  app.state->image_reader_running = true;  // filing only; reading is measured apart
  std::uint32_t variant = 0;
  std::int64_t png_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto png = to_png(screenshot_bmp(1920, 1080, ++variant));
    state.ResumeTiming();
    if (!png.ok()) {
      state.SkipWithError(png.error().c_str());
      return;
    }
    // What the capture loop does with the offered bytes.
    const auto filed = file_image(app, png->png);
    if (!filed.ok() || !filed->id) {
      state.SkipWithError(filed.ok() ? "filed as a duplicate" : filed.error().c_str());
      return;
    }
    png_bytes = static_cast<std::int64_t>(png->png.size());
  }
  state.counters["png_kib"] = static_cast<double>(png_bytes) / 1024.0;
}
BENCHMARK(BM_FileScreenshot1080p)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

constexpr int kRetentionImages = 10'000;
constexpr std::int64_t kImageBytes = 200 * 1024;  // as the rows say; the files are stand-ins

// A journal of kRetentionImages image entries, one a minute, each with a
// small file of its own.
Status fill_images(App& app, ManualClock& clock) {
  AppState& state = *app.state;
  clock.set_local(
      LocalDateTime{Date{std::chrono::year{2025}, std::chrono::month{1}, std::chrono::day{1}},
                    TimeOfDay{8, 0, 0}});
  const fs::path folder = state.images_dir();
  SHIYE_TRY(store_image_files(folder, std::string(64, '0'), "x", "x"));
  SHIYE_ASSIGN(auto tx, db::Transaction::begin(*state.db));
  for (int i = 0; i < kRetentionImages; ++i) {
    db::NewImage image;
    image.hash = sha256("image " + std::to_string(i));
    image.width = 1920;
    image.height = 1080;
    image.bytes = kImageBytes;
    image.thumbnail_bytes = 0;
    std::ofstream(image_file(folder, image.hash), std::ios::binary) << "png";
    std::ofstream(thumbnail_file(folder, image.hash), std::ios::binary) << "thumb";
    SHIYE_ASSIGN(const auto id, db::insert_image_entry(*state.db, clock, image, false));
    if (!id) {
      return fail("duplicate image in the fixture");
    }
    SHIYE_ASSIGN(const bool read, db::set_ocr_status(*state.db, *id, db::kOcrRead));
    (void)read;
    clock.advance(std::chrono::minutes(1));
  }
  return tx.commit();
}

// The budget that keeps half of the images.
constexpr std::uint64_t kHalfBudget =
    static_cast<std::uint64_t>(kImageBytes) * (kRetentionImages / 2);

// One journal of images, started in its own folder and gone with it.
struct ImageJournal {
  ScratchFolder scratch;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  App app;

  Status start() {
    SHIYE_ASSIGN(DataStartup started, start_in(scratch.path(), clock));
    app = started.app;
    return fill_images(app, *clock);
  }
};

void retention_case(benchmark::State& state, bool apply) {
  double locked_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto journal = std::make_unique<ImageJournal>();
    const Status filled = journal->start();
    if (!filled.ok()) {
      state.SkipWithError(filled.error().c_str());
      return;
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const auto plan = journal->app.state->with_db([&](db::Connection& conn) {
      return apply ? db::apply_retention(conn, kHalfBudget, {})
                   : db::plan_retention(conn, kHalfBudget, {});
    });
    // The longest the connection is held: the plan, or the rows carried out.
    locked_ms +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    if (apply && plan.ok()) {
      // The files, as prune_now unlinks them: 64 at a time.
      for (std::size_t at = 0; at < plan->budget_files.size(); at += 64) {
        const std::span<const std::string> step(
            plan->budget_files.data() + at,
            std::min<std::size_t>(64, plan->budget_files.size() - at));
        const auto removed = journal->app.state->with_db(
            [&](db::Connection& conn) { return db::remove_unused_image_files(conn, step); });
        benchmark::DoNotOptimize(removed);
      }
    }
    state.PauseTiming();
    if (!plan.ok() || plan->images != kRetentionImages / 2) {
      state.SkipWithError(plan.ok() ? "not half of the images" : plan.error().c_str());
      return;
    }
    journal.reset();
    state.ResumeTiming();
  }
  state.counters["locked_ms"] =
      benchmark::Counter(locked_ms / static_cast<double>(state.iterations()));
}

void BM_RetentionPlan10kImages(benchmark::State& state) {
  retention_case(state, false);
}
void BM_RetentionBudget10kImages(benchmark::State& state) {
  retention_case(state, true);
}
BENCHMARK(BM_RetentionPlan10kImages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RetentionBudget10kImages)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace shiye::bench
