/*
 * Polls for due reminders and settles each one as fired or missed. A pass takes the time once, and
 * that reading selects the due rows, measures how late each is and is recorded for those that
 * fire. The next occurrence is computed before the choice, since both outcomes may store it.
 * Database failures are not fatal: the loop goes on to its next pass.
 */
#include "tasks/reminder_loop.h"

#include "db/reminders.h"
#include "tasks/alerts.h"
#include "util/logging.h"

namespace shiye {
namespace {

// Inclusive: 90 seconds late still fires, 91 is missed. It spans three of the loop's sleeps, so a
// delayed pass does not by itself lose a reminder.
constexpr std::int64_t kOnTimeSeconds = 90;

// Strict "%Y-%m-%d %H:%M:%S".
std::optional<LocalDateTime> parse_fire_time(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length test comes first because the index reads after it rely on 19 characters.
  if (text.size() != 19 || text[10] != ' ' || text[16] != ':' || !digit(text[17]) ||
      !digit(text[18])) {
    return std::nullopt;
  }
  const auto date = parse_ymd(text.substr(0, 10));
  const auto hm = parse_hm(text.substr(11, 5));
  const int second = (text[17] - '0') * 10 + (text[18] - '0');
  if (!date || !hm || second > 59) {
    return std::nullopt;
  }
  return LocalDateTime{*date, TimeOfDay{hm->hour, hm->minute, second}};
}

std::int64_t seconds_between(const LocalDateTime& from, const LocalDateTime& to) {
  using std::chrono::sys_days;
  // Counting whole days carries the difference over midnight: 23:59:30 to 00:01:00 the next day is
  // 86,460 - 86,370 = 90.
  const auto day_seconds = [](const LocalDateTime& t) {
    return (sys_days{t.date}.time_since_epoch().count()) * 86400LL + t.time.hour * 3600LL +
           t.time.minute * 60LL + t.time.second;
  };
  return day_seconds(to) - day_seconds(from);
}

void fire(const App& app, const db::ReminderRow& r, const std::string& now_text,
          std::optional<std::string> next) {
  push_alert(app, "任务提醒", r.title, r.note);
  // A one-off reminder has no later occurrence, whatever was computed for it.
  if (r.kind == "once") {
    next.reset();
  }
  // The alert is already out, so a failed write is only logged and the event still follows.
  const Status written = app.state->with_db(
      [&](db::Connection& conn) { return db::mark_fired(conn, r.id, now_text, next); });
  if (!written.ok()) {
    log_tasks()->warn("提醒触发回写失败: {}", written.error());
  }
  emit_event(app, "reminder-fired", r.id);
}

void miss(const App& app, const db::ReminderRow& r, const std::optional<std::string>& next) {
  Status status;
  if (r.kind == "once") {
    status = app.state->with_db(
        [&](db::Connection& conn) { return db::switch_off_reminder(conn, r.id); });
  } else if (next) {
    status = app.state->with_db(
        [&](db::Connection& conn) { return db::reschedule_reminder(conn, r.id, *next); });
  }
  if (!status.ok()) {
    log_tasks()->warn("提醒错过处理失败: {}", status.error());
  }
}

}  // namespace

void reminder_pass(const App& app) {
  const Clock& clock = *app.state->clock;
  const LocalDateTime now = local_now(clock);
  const std::string now_text = format_datetime(now);
  auto due =
      app.state->with_db([&](db::Connection& conn) { return db::due_reminders(conn, now_text); });
  if (!due.ok()) {
    return;
  }
  for (const db::ReminderRow& r : *due) {
    // A stored time that does not parse counts as now, giving a lateness of 0, so the reminder
    // fires rather than being missed.
    const LocalDateTime fire_time = parse_fire_time(r.next_fire_at).value_or(now);
    const std::int64_t lateness = seconds_between(fire_time, now);
    std::optional<std::string> next;
    if (const auto computed =
            db::compute_next_fire(clock, r.kind, r.time_of_day, r.weekday, r.fire_date)) {
      next = db::fmt_fire_time(*computed);
    }
    if (lateness <= kOnTimeSeconds) {
      fire(app, r, now_text, std::move(next));
    } else {
      miss(app, r, next);
    }
  }
}

void reminder_loop(const App& app, std::stop_token stop) {
  // The sleep comes first, so no pass runs at start; a false result ends the loop.
  while (app.services->sleeper->sleep_for(std::chrono::seconds(30), stop)) {
    reminder_pass(app);
  }
}

}  // namespace shiye
