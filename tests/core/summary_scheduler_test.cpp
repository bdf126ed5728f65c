/*
 * Checks the summary scheduler against a clock set by hand and a fake chat server. A test sets a
 * local time, runs one tick, then reads which runs started from the recorded events and what the
 * app state remembers: the last key of each kind and the instant before which a failed kind may
 * not start again. That state carries over between ticks, so their order matters, and table cases
 * either move to another day or reset it. One test runs the loop itself, with a sleeper that moves
 * the clock.
 */
#include <spdlog/sinks/ostream_sink.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/summaries.h"
#include "fake_chat_server.h"
#include "loop_support.h"
#include "tasks/summary_scheduler.h"
#include "util/logging.h"

namespace shiye {
namespace {

using shiye::testing::at;

// Advances the manual clock by each requested wait, so the loop sees time
// pass without sleeping; asks the loop to stop after a fixed number of waits.
class SteppingSleeper final : public Sleeper {
 public:
  SteppingSleeper(std::shared_ptr<ManualClock> clock, int waits)
      : clock_(std::move(clock)), waits_left_(waits) {}
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token) override {
    requested.push_back(duration);
    // The old value is compared: with 3 waits the calls see 3, 2 and 1 and advance the clock, and
    // the fourth sees 0 and returns false. That last call is already in requested, so 3 waits
    // leave four entries.
    if (waits_left_-- == 0) {
      return false;
    }
    clock_->advance(duration);
    return true;
  }
  std::vector<std::chrono::milliseconds> requested;

 private:
  std::shared_ptr<ManualClock> clock_;
  int waits_left_;
};

// What the task logger writes while the capture lives.
class TaskLog {
 public:
  TaskLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%l %v");
    log_tasks()->sinks().push_back(sink_);
  }
  // The logger outlives the capture, and a sink left in its list would write into a destroyed
  // stream.
  ~TaskLog() { std::erase(log_tasks()->sinks(), sink_); }
  TaskLog(const TaskLog&) = delete;
  TaskLog& operator=(const TaskLog&) = delete;
  std::string text() {
    log_tasks()->flush();
    return stream_.str();
  }

 private:
  // Declared before sink_, which keeps a reference to it: members are built in this order and
  // destroyed in reverse.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

class SummarySchedulerTest : public shiye::testing::AppFixture {
 protected:
  // Both reports fall due at 00:15, the weekly one on Monday, so a test changes just the setting
  // it is about.
  SummarySchedulerTest() {
    auto& settings = app_.state->settings;
    settings.base_url = server_.base_url();
    settings.api_key = "sk-tick";
    settings.markdown_dir = dir_.file("reports");
    settings.summary_time = "00:15";
    settings.weekly_summary_day = 1;
    settings.weekly_summary_time = "00:15";
    services_->sleeper = std::make_shared<testing::InstantSleeper>();
  }

  void tick_at(const LocalDateTime& when) {
    clock_->set_local(when);
    summary_scheduler_tick(app_);
  }

  // The keys of the runs started so far, in order.
  std::vector<std::string> started() {
    std::lock_guard lock(events_->mutex);
    std::vector<std::string> keys;
    for (const auto& [name, payload] : events_->events) {
      if (name == "summary-started") {
        keys.push_back(payload.get<std::string>());
      }
    }
    return keys;
  }

  // A report folder that cannot be created, so every run fails.
  void break_folder() {
    // A plain file sits where the parent folder should be, so creating the folder below it fails
    // with "Not a directory".
    std::ofstream(dir_.file("plain-file")) << "x";
    app_.state->settings.markdown_dir = dir_.file("plain-file") + "/reports";
  }

  using Keys = std::vector<std::string>;
  shiye::testing::FakeChatServer server_;
};

TEST_F(SummarySchedulerTest, DailyReportStartsOnceInItsMinute) {
  TaskLog log;
  tick_at(at(2025, 2, 11, 0, 14, 50));
  tick_at(at(2025, 2, 11, 0, 15, 10));
  tick_at(at(2025, 2, 11, 0, 15, 40));
  tick_at(at(2025, 2, 11, 0, 16, 10));
  // The report is keyed by the day before the tick, while last_daily_key holds the day of the tick
  // itself. That mark holds back the second tick at 00:15:40.
  EXPECT_EQ(started(), Keys{"2025-02-10"});
  EXPECT_EQ(app_.state->last_daily_key, "2025-02-11");
  EXPECT_FALSE(app_.state->daily_not_before.has_value());
  EXPECT_TRUE(db::get_summary(conn(), "2025-02-10")->has_value());
  EXPECT_NE(log.text().find("info 每日汇总完成: 2025-02-10"), std::string::npos) << log.text();
  // Tuesday: no weekly report.
  EXPECT_FALSE(app_.state->last_weekly_key.has_value());
}

TEST_F(SummarySchedulerTest, TimeTextMustMatchTheClockAfterTrimming) {
  struct Case {
    std::string api_key;
    std::string summary_time;
    bool starts;
  } cases[] = {
      {"sk-tick", " 00:15\t", true},
      {"sk-tick", "0:15", false},
      {"sk-tick", "00:15:00", false},
      // No key for a service elsewhere: not even a plain listing.
      {" \u3000 ", "00:15", false},
  };
  // Each case gets its own day, 11 to 14 February, so an earlier start cannot hold it back. None
  // of these is a Monday, so no weekly run disturbs the count.
  int day = 11;
  for (const auto& c : cases) {
    app_.state->settings.api_key = c.api_key;
    app_.state->settings.base_url =
        c.api_key.starts_with("sk") ? server_.base_url() : "https://chat.example.invalid/v1";
    app_.state->settings.summary_time = c.summary_time;
    const std::size_t before = started().size();
    tick_at(at(2025, 2, day++, 0, 15, 0));
    EXPECT_EQ(started().size(), before + (c.starts ? 1 : 0)) << "\"" << c.summary_time << "\"";
  }
}

TEST_F(SummarySchedulerTest, MorningFailureAllowsARetryAfterTenMinutes) {
  TaskLog log;
  break_folder();
  tick_at(at(2025, 2, 11, 0, 15, 10));
  EXPECT_FALSE(app_.state->last_daily_key.has_value());
  EXPECT_EQ(app_.state->daily_not_before, from_local(at(2025, 2, 11, 0, 25, 10)));
  EXPECT_NE(log.text().find("warning 每日汇总失败: Not a directory"), std::string::npos)
      << log.text();

  tick_at(at(2025, 2, 11, 0, 15, 40));  // same minute: held back
  // A run starts only when the clock shows the set minute, so the setting has to move along for a
  // retry to be due at all. At 00:25:05 the minute matches but the delay until 00:25:10 still has
  // five seconds to go.
  app_.state->settings.summary_time = "00:25";
  tick_at(at(2025, 2, 11, 0, 25, 5));  // moved minute, still too early
  EXPECT_EQ(started(), Keys{"2025-02-10"});

  tick_at(at(2025, 2, 11, 0, 25, 35));
  EXPECT_EQ(started(), (Keys{"2025-02-10", "2025-02-10"}));
  EXPECT_EQ(app_.state->daily_not_before, from_local(at(2025, 2, 11, 0, 35, 35)));
}

// At a daylight-saving fall-back the clock shows 02:55 twice. Ten minutes
// after a failure at the first 02:55:10 the wall clock reads 02:05:10, which
// compares as "earlier" than 02:55:40: the delay must be kept in instants.
TEST_F(SummarySchedulerTest, RetryDelayHoldsAcrossADaylightSavingFallBack) {
  shiye::testing::ScopedEnv env;
  env.set("TZ", "Europe/Berlin");
  ::tzset();
  break_folder();
  app_.state->settings.summary_time = "02:55";
  using namespace std::chrono;
  // 2025-10-26 01:00 UTC: 03:00 CEST becomes 02:00 CET.
  const auto first = sys_days{2025y / October / 26} + 0h + 55min + 10s;  // 02:55:10 CEST
  // Set as an instant and not through tick_at, because the local time 02:55 names two instants on
  // this night.
  clock_->set(first);
  summary_scheduler_tick(app_);
  clock_->set(first + 30s);  // 02:55:40 CEST, same minute
  summary_scheduler_tick(app_);
  EXPECT_EQ(started(), Keys{"2025-10-25"});
  EXPECT_EQ(app_.state->daily_not_before, first + 600s);
  clock_->set(first + 1h + 5s);  // 02:55:15 CET: the minute comes round again
  summary_scheduler_tick(app_);
  EXPECT_EQ(started(), (Keys{"2025-10-25", "2025-10-25"}));
  // The zone is process-wide and cached by the C library, so it is changed back and read again
  // before other tests use local times.
  env.set("TZ", "Asia/Shanghai");
  ::tzset();
}

// Noon decides what a failure does. At 11:59:59 the key is cleared and a retry allowed from
// 12:09:59, even though that lies past noon; at 12:00:00 the key stays and no delay is set, so the
// period is not tried again.
TEST_F(SummarySchedulerTest, FailureFromNoonOnKeepsThePeriodMarked) {
  break_folder();
  struct Case {
    bool weekly;
    std::string time;
    LocalDateTime now;
    bool released;
    LocalDateTime not_before;
  } cases[] = {
      {false, "11:59", at(2025, 2, 11, 11, 59, 59), true, at(2025, 2, 11, 12, 9, 59)},
      {false, "12:00", at(2025, 2, 12, 12, 0, 0), false, {}},
      {true, "11:59", at(2025, 2, 17, 11, 59, 30), true, at(2025, 2, 17, 12, 9, 30)},
      {true, "12:00", at(2025, 2, 24, 12, 0, 0), false, {}},
  };
  for (const auto& c : cases) {
    auto& state = *app_.state;
    state.last_daily_key.reset();
    state.daily_not_before.reset();
    state.last_weekly_key.reset();
    state.weekly_not_before.reset();
    // Only the kind under test is due.
    state.settings.summary_time = c.weekly ? "23:59" : c.time;
    // The other kind waits at 23:59, a minute no case reaches.
    state.settings.weekly_summary_time = c.weekly ? c.time : "23:59";
    tick_at(c.now);
    const auto& key = c.weekly ? state.last_weekly_key : state.last_daily_key;
    const auto& not_before = c.weekly ? state.weekly_not_before : state.daily_not_before;
    EXPECT_EQ(key.has_value(), !c.released) << c.time << c.weekly;
    if (c.released) {
      EXPECT_EQ(not_before, from_local(c.not_before));
    } else {
      EXPECT_FALSE(not_before.has_value());
    }
    const std::size_t runs = started().size();
    // Second zero of the same minute, at or before the first tick: a released period is held back
    // by its delay, a marked one by its key.
    tick_at(LocalDateTime{c.now.date, {c.now.time.hour, c.now.time.minute, 0}});
    EXPECT_EQ(started().size(), runs) << "second tick in the minute starts nothing";
  }
}

TEST_F(SummarySchedulerTest, DailyThenWeeklyInOneTickOnMonday) {
  tick_at(at(2025, 2, 10, 0, 15, 5));
  EXPECT_EQ(started(), (Keys{"2025-02-09", "2025-W06"}));
  // The daily run has finished before the weekly one starts.
  std::vector<std::string> names;
  for (const auto& [name, payload] : events_->events) {
    if (name != "app-alert") {
      names.push_back(name);
    }
  }
  EXPECT_EQ(names, (Keys{"summary-started", "summary-done", "summary-started", "summary-done"}));
  EXPECT_EQ(app_.state->last_daily_key, "2025-02-10");
  // Unlike the daily mark, this one is the key of the report itself: the tick falls in week 7 and
  // the report covers the week before.
  EXPECT_EQ(app_.state->last_weekly_key, "2025-W06");
  const auto weekly = db::get_summary(conn(), "2025-W06");
  ASSERT_TRUE(weekly.ok() && weekly->has_value());
  EXPECT_EQ((*weekly)->content, "# 2025-W06 周汇总\n\n（本周没有记录）\n");

  tick_at(at(2025, 2, 10, 0, 15, 35));
  EXPECT_EQ(started().size(), 2u);
}

TEST_F(SummarySchedulerTest, WeeklyDayOutOfRangeIsPulledToMondayOrSunday) {
  app_.state->settings.summary_time = "23:59";
  struct Case {
    unsigned day_setting;
    LocalDateTime now;
    bool starts;
  } cases[] = {
      {0, at(2025, 2, 10, 0, 15), true},     // Monday
      {0, at(2025, 2, 16, 0, 15), false},    // Sunday
      {3, at(2025, 2, 12, 0, 15), true},     // Wednesday
      {8, at(2025, 2, 16, 0, 15), true},     // Sunday
      {255, at(2025, 2, 16, 0, 15), true},   // Sunday
      {255, at(2025, 2, 15, 0, 15), false},  // Saturday
  };
  for (const auto& c : cases) {
    // The ticks all fall in one week and share the key 2025-W06, so without the reset the first
    // start would block the later cases.
    app_.state->last_weekly_key.reset();
    app_.state->settings.weekly_summary_day = static_cast<std::uint8_t>(c.day_setting);
    const std::size_t before = started().size();
    tick_at(c.now);
    // Stops the test here if a start is missing, since back() below needs a non-empty list.
    ASSERT_EQ(started().size(), before + (c.starts ? 1 : 0)) << c.day_setting;
    if (c.starts) {
      EXPECT_EQ(started().back(), "2025-W06") << c.day_setting;
    }
  }
}

TEST_F(SummarySchedulerTest, LoopChecksEveryThirtySecondsUntilStopped) {
  auto sleeper = std::make_shared<SteppingSleeper>(clock_, 3);
  services_->sleeper = sleeper;
  clock_->set_local(at(2025, 2, 11, 0, 14, 50));
  std::stop_source stop;
  summary_scheduler_loop(app_, stop.get_token());
  // Ticks at 00:15:20, 00:15:50 and 00:16:20; the fourth wait ends the loop.
  EXPECT_EQ(sleeper->requested,
            std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(30)));
  // Waits of half a minute cannot skip the set minute but can hit it twice, as here at 00:15:20
  // and 00:15:50; the mark keeps it to one run.
  EXPECT_EQ(started(), Keys{"2025-02-10"});
}

}  // namespace
}  // namespace shiye
