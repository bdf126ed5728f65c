#include "tasks/summary_scheduler.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "openai/endpoint.h"
#include "tasks/date_ranges.h"
#include "tasks/summary_run.h"
#include "util/logging.h"
#include "util/text.h"
#include "util/time.h"

namespace shiye {
namespace {

using std::chrono::seconds;

constexpr seconds kTickPeriod{30};
// After a failed morning run, the same minute (reached again when the user
// moves the configured time) may start a new run, but not at once.
constexpr seconds kRetryDelay{600};
constexpr TimeOfDay kNoon{12, 0, 0};

// The instant of a tick, read once: a run may take minutes, but every
// decision of the tick refers to the moment it began.
struct TickTime {
  std::chrono::system_clock::time_point instant;
  LocalDateTime local;
  std::string hm;
};

TickTime read_tick_time(const Clock& clock) {
  const auto instant = clock.now();
  const LocalDateTime local = to_local(instant);
  return TickTime{instant, local, format_hm(local.time)};
}

// One period's marks: the key last started and the earliest next start after
// a failure, each behind its own lock.
struct PeriodMarks {
  std::mutex& key_mutex;
  std::optional<std::string>& last_key;
  std::mutex& not_before_mutex;
  std::optional<std::chrono::system_clock::time_point>& not_before;
};

PeriodMarks daily_marks(AppState& state) {
  return {state.last_daily_key_mutex, state.last_daily_key, state.daily_not_before_mutex,
          state.daily_not_before};
}

PeriodMarks weekly_marks(AppState& state) {
  return {state.last_weekly_key_mutex, state.last_weekly_key, state.weekly_not_before_mutex,
          state.weekly_not_before};
}

// Marks the period as started unless it already is or a retry is not yet
// allowed. The key lock is held throughout so that two checks cannot both
// claim the period; the not-before lock is only taken inside it.
bool claim_period(const PeriodMarks& marks, const std::string& key, const TickTime& now) {
  std::lock_guard key_lock(marks.key_mutex);
  if (marks.last_key == key) {
    return false;
  }
  std::optional<std::chrono::system_clock::time_point> not_before;
  {
    std::lock_guard not_before_lock(marks.not_before_mutex);
    not_before = marks.not_before;
  }
  if (not_before && now.instant < *not_before) {
    return false;
  }
  marks.last_key = key;
  return true;
}

// A morning failure leaves the rest of the day to try again; from noon on the
// period stays marked so a broken configuration does not fail all afternoon.
// The two locks are taken one after the other, never together.
void release_after_failure(const PeriodMarks& marks, const TickTime& now) {
  if (now.local.time >= kNoon) {
    return;
  }
  {
    std::lock_guard not_before_lock(marks.not_before_mutex);
    marks.not_before = now.instant + kRetryDelay;
  }
  std::lock_guard key_lock(marks.key_mutex);
  marks.last_key.reset();
}

// A run ended because the program quits is neither a failure to retry nor
// worth a warning.
void report_failure(const PeriodMarks& marks, const TickTime& now, const char* what,
                    const std::string& error, const std::stop_token& stop) {
  if (stop.stop_requested()) {
    return;
  }
  log_tasks()->warn("{}{}", what, error);
  release_after_failure(marks, now);
}

void check_daily(const App& app, const Settings& settings, const TickTime& now,
                 const std::stop_token& stop) {
  if (trim(settings.summary_time) != now.hm) {
    return;
  }
  const PeriodMarks marks = daily_marks(*app.state);
  // The day is marked by the date the run starts on; the report is of the day
  // before.
  if (!claim_period(marks, format_date(now.local.date), now)) {
    return;
  }
  const std::string yesterday = format_date(to_local(now.instant - std::chrono::hours{24}).date);
  const auto result = run_daily_summary(app, yesterday, stop);
  if (result.ok()) {
    log_tasks()->info("每日汇总完成: {}", result->date);
    return;
  }
  report_failure(marks, now, "每日汇总失败: ", result.error(), stop);
}

// 1 = Monday … 7 = Sunday; out-of-range stored values are pulled to the
// nearest end rather than never matching.
unsigned weekly_day(const Settings& settings) {
  if (settings.weekly_summary_day == 0) {
    return 1;
  }
  return settings.weekly_summary_day > 7 ? 7 : settings.weekly_summary_day;
}

void check_weekly(const App& app, const Settings& settings, const TickTime& now,
                  const std::stop_token& stop) {
  const auto weekday = static_cast<unsigned>(days_since_monday(now.local.date) + 1);
  if (weekly_day(settings) != weekday || trim(settings.weekly_summary_time) != now.hm) {
    return;
  }
  const WeekRange week = last_week_range(now.local);
  const PeriodMarks marks = weekly_marks(*app.state);
  if (!claim_period(marks, week.key, now)) {
    return;
  }
  const auto result = run_weekly_summary(app, week.key, week.start, week.end, stop);
  if (result.ok()) {
    log_tasks()->info("每周汇总完成: {}", result->date);
    return;
  }
  report_failure(marks, now, "每周汇总失败: ", result.error(), stop);
}

}  // namespace

void summary_scheduler_tick(const App& app, std::stop_token stop) {
  const Settings settings = app.state->settings_copy();
  // A plain listing could be made without a key, but nobody asked for one:
  // unattended reports are an AI feature.
  if (!ai_available(settings)) {
    return;
  }
  // In a sync group one device writes the scheduled reports for all; they
  // reach the others as changes. "重新生成" still works on every device.
  if (app.sync && !app.sync->writes_scheduled_reports(settings.report_device) &&
      !settings.sync_folder.empty()) {
    return;
  }
  const TickTime now = read_tick_time(*app.state->clock);
  check_daily(app, settings, now, stop);
  if (stop.stop_requested()) {
    return;
  }
  check_weekly(app, settings, now, stop);
}

void summary_scheduler_loop(const App& app, std::stop_token stop) {
  while (app.services->sleeper->sleep_for(kTickPeriod, stop)) {
    summary_scheduler_tick(app, stop);
  }
}

}  // namespace shiye
