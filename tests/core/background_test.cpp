#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_fixture.h"
#include "db/entries.h"
#include "db/reminders.h"
#include "loop_support.h"
#include "silent_server.h"
#include "tasks/background.h"

namespace shiye {
namespace {

using shiye::testing::at;

// Lets loop waits pass in an instant of real time while the manual clock
// moves on by the full period. Counts the waits per period.
class FastSleeper final : public Sleeper {
 public:
  explicit FastSleeper(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (stop.stop_requested()) {
      return false;
    }
    {
      std::lock_guard lock(mutex_);
      ++waits_[duration.count()];
    }
    clock_->advance(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return !stop.stop_requested();
  }
  int waits(long ms) {
    std::lock_guard lock(mutex_);
    return waits_[ms];
  }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::mutex mutex_;
  std::map<long, int> waits_;
};

class BackgroundTest : public shiye::testing::AppFixture {};

TEST_F(BackgroundTest, LoopsRunAgainstTheJournalAndStopPromptly) {
  auto sleeper = std::make_shared<FastSleeper>(clock_);
  services_->sleeper = sleeper;
  services_->window = std::make_shared<shiye::testing::RecordingShell>();
  services_->idle = std::make_shared<shiye::testing::FakeIdle>();
  snapshot_->publish_text("  copied while running \n");
  db::ReminderInput input{"due now", "", "daily", "09:00", std::nullopt, std::nullopt};
  ASSERT_TRUE(db::create_reminder(conn(), input, "2025-03-07 09:04:50", "x").ok());

  auto loops = spawn_background(app_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool captured = false;
  bool fired = false;
  while (std::chrono::steady_clock::now() < deadline && !(captured && fired)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    captured = app_.state->with_db([](db::Connection& conn) {
      auto entry = db::get_entry(conn, 1);
      return entry.ok() && entry->has_value() && (*entry)->raw_content == "copied while running";
    });
    std::lock_guard lock(events_->mutex);
    for (const auto& [name, payload] : events_->events) {
      fired = fired || name == "reminder-fired";
    }
  }
  const auto stop_started = std::chrono::steady_clock::now();
  loops.reset();
  EXPECT_TRUE(captured);
  EXPECT_TRUE(fired);
  EXPECT_GT(sleeper->waits(500), 0);    // clipboard: the default poll interval
  EXPECT_GT(sleeper->waits(10000), 0);  // idle organiser
  EXPECT_GT(sleeper->waits(30000), 0);  // scheduler and reminders
  // Stopping does not wait out a period (a generous bound, not a timing test).
  EXPECT_LT(std::chrono::steady_clock::now() - stop_started, std::chrono::seconds(5));
}

// Quitting while the AI service hangs: the idle organiser's call, several AI
// commands and a report run all wait on a service that never answers. Stopping
// the loops and shutting the task runner down ends them all without waiting
// for the first-byte limit (300 s for a service on this machine; the bound
// below is for liveness only).
TEST_F(BackgroundTest, QuitDoesNotWaitForAHungService) {
  shiye::testing::SilentServer silent;
  {
    std::lock_guard lock(app_.state->settings_mutex);
    app_.state->settings.api_key = "sk-hung";
    app_.state->settings.base_url = silent.base_url();
    app_.state->settings.idle_threshold_min = 0;
  }
  ASSERT_TRUE(
      db::insert_entry(conn(), *clock_, "waiting for the organiser", "clipboard", true).ok());
  services_->sleeper = std::make_shared<FastSleeper>(clock_);
  services_->window = std::make_shared<shiye::testing::RecordingShell>();
  auto idle = std::make_shared<shiye::testing::FakeIdle>();
  idle->seconds = 3600;
  services_->idle = idle;

  auto loops = spawn_background(app_);
  std::atomic<int> replies = 0;
  for (int i = 0; i < 5; ++i) {
    dispatcher_->invoke("ai_search_terms", {{"query", "hung"}},
                        [&](Result<ordered_json>) { ++replies; });
  }
  dispatcher_->invoke("rerun_summary", {{"date", "2025-03-07"}},
                      [&](Result<ordered_json>) { ++replies; });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (silent.accepted() < 7 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(silent.accepted(), 7) << "every call reached the service";

  auto quit = std::async(std::launch::async, [&] {
    loops.reset();
    app_.tasks->shutdown();
  });
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The cancelled commands still answered; the cancelled report announced
  // nothing and the entry waits for the next start.
  EXPECT_EQ(replies, 6);
  std::lock_guard lock(events_->mutex);
  for (const auto& [name, payload] : events_->events) {
    EXPECT_NE(name, "app-alert");
    EXPECT_NE(name, "summary-failed");
  }
  EXPECT_FALSE((*db::get_entry(conn(), 1))->processed);
}

TEST(RealSleeperTest, StopInterruptsTheWait) {
  RealSleeper sleeper;
  std::stop_source source;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
  });
  EXPECT_FALSE(sleeper.sleep_for(std::chrono::hours(1), source.get_token()));
  stopper.join();
  EXPECT_TRUE(sleeper.sleep_for(std::chrono::milliseconds(1), std::stop_token()));
}

}  // namespace
}  // namespace shiye
