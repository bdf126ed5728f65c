/*
 * Sleeps ten seconds between passes; a pass sends one batch of unprocessed entries to the AI
 * client once the user has been idle long enough, then stores the returned rows. The cheap checks
 * come first, and the busy flag is claimed before the batch is read. The AI call runs between the
 * with_db calls, not inside one, and receives the stop token.
 */
#include "tasks/idle_preprocess.h"

#include <cmath>
#include <limits>

#include "app/ai_client.h"
#include "db/ai_requests.h"
#include "db/entries.h"
#include "openai/endpoint.h"
#include "util/logging.h"
#include "util/text.h"

namespace shiye {
namespace {

constexpr std::int64_t kBatchSize = 20;

// Clears the busy flag however the pass ends.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& flag) : flag_(flag) {}
  ~BusyGuard() { flag_.store(false); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::uint64_t whole_idle_seconds(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) {
    return 0;
  }
  // As a double this literal is 2^64, and casting a value that large would be undefined.
  if (seconds >= 18446744073709551615.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(std::floor(seconds));
}

std::uint64_t idle_threshold_seconds(std::uint64_t minutes) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Above 307445734561825860 minutes the product would wrap round to a short threshold.
  return minutes > kMax / 60 ? kMax : minutes * 60;
}

void idle_preprocess_pass(const App& app, std::stop_token stop) {
  const Settings settings = app.state->settings_copy();
  if (!ai_available(settings)) {
    return;
  }
  // Without an idle source the user counts as active, so only a threshold of 0 lets the pass go
  // on.
  const double raw_idle = app.services->idle ? app.services->idle->seconds_since_last_input() : 0;
  if (whole_idle_seconds(raw_idle) < idle_threshold_seconds(settings.idle_threshold_min)) {
    return;
  }
  AppState& state = *app.state;
  if (state.preprocess_busy.exchange(true)) {
    return;  // another pass is still at work; leave its flag alone
  }
  // Created only after the exchange has won; any earlier, the return above would clear the other
  // pass's flag.
  BusyGuard busy(state.preprocess_busy);
  auto batch =
      state.with_db([](db::Connection& conn) { return db::unprocessed_batch(conn, kBatchSize); });
  if (!batch.ok() || batch->empty()) {
    return;
  }
  const auto processed =
      make_ai_client(app, settings, stop, db::ai_purpose::kOrganize).preprocess_batch(*batch);
  if (!processed.ok() && stop.stop_requested()) {
    return;  // quitting: the entries wait for the next start
  }
  if (!processed.ok()) {
    log_tasks()->warn("空闲预处理失败: {}", processed.error());
    return;
  }
  std::size_t written = 0;
  for (const ProcessedRow& row : *processed) {
    // Each row is stored by its own call, so one failure lowers the count without stopping the
    // rest.
    const Status status = state.with_db([&](db::Connection& conn) {
      return db::mark_processed(conn, *state.clock, row.id, row.clean, row.title, row.category,
                                row.tags_json());
    });
    written += status.ok() ? 1 : 0;
  }
  log_tasks()->info("空闲预处理完成 {}/{} 条", written, batch->size());
}

void idle_preprocess_loop(const App& app, std::stop_token stop) {
  while (app.services->sleeper->sleep_for(std::chrono::seconds(10), stop)) {
    idle_preprocess_pass(app, stop);
  }
}

}  // namespace shiye
