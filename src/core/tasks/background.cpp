#include "tasks/background.h"

#include "capture/clipboard_capture.h"
#include "tasks/idle_preprocess.h"
#include "tasks/image_reading.h"
#include "tasks/reminder_loop.h"
#include "tasks/retention.h"
#include "tasks/summary_scheduler.h"
#include "tasks/sync_loop.h"

namespace shiye {

BackgroundLoops::BackgroundLoops(const App& app) {
  loops_.emplace_back(
      [capture = ClipboardCapture(app)](std::stop_token stop) mutable { capture.run(stop); });
  loops_.emplace_back([app](std::stop_token stop) { idle_preprocess_loop(app, stop); });
  loops_.emplace_back([app](std::stop_token stop) { summary_scheduler_loop(app, stop); });
  loops_.emplace_back([app](std::stop_token stop) { reminder_loop(app, stop); });
  loops_.emplace_back([app](std::stop_token stop) { sync_loop(app, stop); });
  // Set before the thread starts, so an image filed from now on is left to it.
  app.state->image_reader_running = true;
  loops_.emplace_back([app](std::stop_token stop) { image_reading_loop(app, stop); });
  loops_.emplace_back([app](std::stop_token stop) { retention_loop(app, stop); });
}

BackgroundLoops::~BackgroundLoops() {
  for (auto& loop : loops_) {
    loop.request_stop();
  }
  // The jthreads join as the vector goes.
}

std::unique_ptr<BackgroundLoops> spawn_background(const App& app) {
  return std::make_unique<BackgroundLoops>(app);
}

}  // namespace shiye
