/*
 * Stores reminders in the reminders table and works out when each one fires next. User input goes
 * through validate_reminder, whose returned text is meant for the next_fire_at that
 * create_reminder or edit_reminder stores; those two check nothing themselves. due_reminders then
 * compares that text with the caller's current time, and mark_fired either moves the row on or
 * switches it off. Because times are compared as text, next_fire_at and now_text must share the
 * fixed-width form fmt_fire_time gives.
 */
#include "db/reminders.h"

#include "util/text.h"

namespace shiye::db {
namespace {

// Built once, on first use. All three SELECTs share kReminderColumns because row_to_reminder reads
// the rows of each.
const std::string& select_one_sql() {
  static const std::string sql =
      std::string("SELECT ") + kReminderColumns + " FROM reminders WHERE id = ?1";
  return sql;
}

const std::string& select_all_sql() {
  static const std::string sql = std::string("SELECT ") + kReminderColumns +
                                 " FROM reminders ORDER BY enabled DESC, next_fire_at ASC";
  return sql;
}

const std::string& select_due_sql() {
  static const std::string sql =
      std::string("SELECT ") + kReminderColumns +
      " FROM reminders WHERE enabled = 1 AND next_fire_at <= ?1 ORDER BY next_fire_at ASC";
  return sql;
}

// ?1 to ?7 stand for the same fields here and in kEditSql, so that bind_input can serve both; a
// change to one order must be made in all three places.
constexpr const char* kInsertSql =
    "INSERT INTO reminders (title, note, kind, time_of_day, weekday, fire_date, next_fire_at, "
    "enabled, created_at)\n         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8)";
constexpr const char* kEditSql =
    "UPDATE reminders SET title = ?1, note = ?2, kind = ?3, time_of_day = ?4, weekday = ?5,\n"
    "         fire_date = ?6, next_fire_at = ?7, enabled = 1 WHERE id = ?8";
constexpr const char* kDeleteSql = "DELETE FROM reminders WHERE id = ?1";
constexpr const char* kSwitchSql = "UPDATE reminders SET enabled = ?1 WHERE id = ?2";
constexpr const char* kRescheduleSql = "UPDATE reminders SET next_fire_at = ?1 WHERE id = ?2";
// Leaves enabled alone, so a reminder switched off before its firing is recorded stays off.
constexpr const char* kFiredNextSql =
    "UPDATE reminders SET last_fired_at = ?1, next_fire_at = ?2 WHERE id = ?3";
constexpr const char* kFiredLastSql =
    "UPDATE reminders SET last_fired_at = ?1, enabled = 0 WHERE id = ?2";
constexpr const char* kSwitchOffSql = "UPDATE reminders SET enabled = 0 WHERE id = ?1";

bool is_known_kind(std::string_view kind) {
  return kind == "once" || kind == "daily" || kind == "weekly";
}

// The next day, on or after today, that falls on the wanted weekday; a week
// later when that is today and the time has already come.
LocalDateTime next_weekly(const LocalDateTime& now, std::int64_t weekday, const TimeOfDay& t) {
  // C++ keeps the sign of the dividend, so fold negatives back into 0..6.
  const int target = static_cast<int>((weekday % 7 + 7) % 7);
  // Adding 7 before the remainder keeps the result in 0..6: from Friday (5) to Monday (1) it is (1
  // - 5 + 7) % 7 = 3 days.
  const int delta = (target - days_since_sunday(now.date) + 7) % 7;
  const Date candidate = add_days(now.date, delta);
  // The time of day matters only when the weekday is today, as any other delta already lies ahead.
  // At 09:00:20 a 09:00 reminder for today moves on seven days.
  if (delta == 0 && t <= now.time) {
    return LocalDateTime{add_days(candidate, 7), t};
  }
  return LocalDateTime{candidate, t};
}

Result<std::vector<ReminderRow>> read_all(Query& q) {
  return collect<ReminderRow>(q, [](const Query& row) { return row_to_reminder(row); });
}

// The statements that store a reminder's input take it as ?1 .. ?7 and one
// value more as ?8 (the creation time of a new one, the id of an edited one).
template <class Last>
Query& bind_input(Query& q, const ReminderInput& input, std::string_view next_fire_at,
                  const Last& last) {
  return q.bind_all(input.title, input.note, input.kind, input.time_of_day, input.weekday,
                    input.fire_date, next_fire_at, last);
}

}  // namespace

std::string fmt_fire_time(const LocalDateTime& t) {
  return format_datetime(t);
}

std::optional<LocalDateTime> compute_next_fire(const Clock& clock, std::string_view kind,
                                               std::string_view time_of_day,
                                               std::optional<std::int64_t> weekday,
                                               const std::optional<std::string>& fire_date) {
  const auto t = parse_hm(time_of_day);
  if (!t) {
    return std::nullopt;
  }
  // Whole seconds suffice: t has none, so "t <= now" gives the same answer for
  // the truncated moment as for the exact one, and the current minute counts
  // as passed.
  const LocalDateTime now = local_now(clock);
  if (kind == "daily") {
    // An equal time counts as passed: at exactly 08:30:00, a daily 08:30 gives tomorrow, which
    // keeps the result strictly after now.
    const Date day = *t <= now.time ? add_days(now.date, 1) : now.date;
    return LocalDateTime{day, *t};
  }
  // A weekday outside 0..6 is folded rather than refused here (8 becomes 1, -1 becomes 6); a
  // missing one falls through to the empty result.
  if (kind == "weekly" && weekday) {
    return next_weekly(now, *weekday, *t);
  }
  // The date is not compared with now, so a caller that needs a future time must check it, as
  // validate_reminder does.
  if (kind == "once" && fire_date) {
    if (const auto date = parse_ymd(*fire_date)) {
      return LocalDateTime{*date, *t};
    }
  }
  return std::nullopt;
}

Result<std::string> validate_reminder(const Clock& clock, std::string_view title,
                                      std::string_view kind, std::string_view time_of_day,
                                      std::optional<std::int64_t> weekday,
                                      const std::optional<std::string>& fire_date) {
  if (trim(title).empty()) {
    return fail("标题不能为空");
  }
  if (!is_known_kind(kind)) {
    return fail("未知提醒类型");
  }
  if (!parse_hm(time_of_day)) {
    return fail("时间格式应为 HH:MM");
  }
  if (kind == "once") {
    if (!fire_date) {
      return fail("单次提醒需指定日期");
    }
    if (!parse_ymd(*fire_date)) {
      return fail("日期格式应为 YYYY-MM-DD");
    }
  }
  // The range is checked here because next_weekly would quietly turn 7 into Sunday.
  if (kind == "weekly" && (!weekday || *weekday < 0 || *weekday > 6)) {
    return fail("每周提醒需指定星期（0=周日 .. 6=周六）");
  }
  // The checks above already cover each case in which compute_next_fire returns nothing; this one
  // matters if the two ever drift apart, for instance when a new kind is added to only one of
  // them.
  const auto next = compute_next_fire(clock, kind, time_of_day, weekday, fire_date);
  if (!next) {
    return fail("无法计算下次触发时间");
  }
  // The clock is read again: a "once" time typed for this very minute may
  // have passed while the checks ran.
  if (!(*next > local_now(clock))) {
    return fail("触发时间必须晚于当前时间");
  }
  return fmt_fire_time(*next);
}

Result<std::optional<ReminderRow>> get_reminder(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(Query q, conn.prepare(select_one_sql()));
  q.bind(1, id);
  return collect_one<ReminderRow>(q, row_to_reminder);
}

Result<std::vector<ReminderRow>> list_reminders(Connection& conn) {
  SHIYE_ASSIGN(Query q, conn.prepare(select_all_sql()));
  return read_all(q);
}

Result<std::vector<ReminderRow>> due_reminders(Connection& conn, std::string_view now_text) {
  SHIYE_ASSIGN(Query q, conn.prepare(select_due_sql()));
  // Text order equals time order only with zero padding: "09:00:00" sorts before "10:00:00", but
  // "9:00:00" would sort after it.
  q.bind(1, now_text);
  return read_all(q);
}

Result<std::int64_t> create_reminder(Connection& conn, const ReminderInput& input,
                                     std::string_view next_fire_at, std::string_view now_text) {
  SHIYE_ASSIGN(Query q, conn.prepare(kInsertSql));
  bind_input(q, input, next_fire_at, now_text);
  SHIYE_TRY(q.run());
  // SQLite keeps this id per connection, so it has to be read before another insert runs on the
  // same one.
  return conn.last_insert_rowid();
}

Status edit_reminder(Connection& conn, std::int64_t id, const ReminderInput& input,
                     std::string_view next_fire_at) {
  SHIYE_ASSIGN(Query q, conn.prepare(kEditSql));
  // The id takes ?8, where the insert has the creation time. An UPDATE that matches no row is no
  // error to SQLite, and no check for that is made here.
  bind_input(q, input, next_fire_at, id);
  return q.run();
}

Status delete_reminder(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(Query q, conn.prepare(kDeleteSql));
  q.bind(1, id);
  return q.run();
}

// next_fire_at stays as it was. A reminder switched on after its stored time has passed is
// therefore due at once, unless reschedule_reminder moves it first.
Status switch_reminder(Connection& conn, std::int64_t id, bool enabled) {
  SHIYE_ASSIGN(Query q, conn.prepare(kSwitchSql));
  // Stored as exactly 1 or 0, since the due query asks for enabled = 1 and the listing sorts by
  // the value.
  q.bind_all(std::int64_t{enabled ? 1 : 0}, id);
  return q.run();
}

Status reschedule_reminder(Connection& conn, std::int64_t id, std::string_view next_fire_at) {
  SHIYE_ASSIGN(Query q, conn.prepare(kRescheduleSql));
  q.bind_all(next_fire_at, id);
  return q.run();
}

Status mark_fired(Connection& conn, std::int64_t id, std::string_view now_text,
                  const std::optional<std::string>& next_fire_at) {
  // The two statements number their parameters differently: the id is ?3 when there is a next time
  // and ?2 when there is none.
  if (next_fire_at) {
    SHIYE_ASSIGN(Query q, conn.prepare(kFiredNextSql));
    q.bind_all(now_text, *next_fire_at, id);
    return q.run();
  }
  SHIYE_ASSIGN(Query q, conn.prepare(kFiredLastSql));
  q.bind_all(now_text, id);
  return q.run();
}

// Leaves last_fired_at untouched, unlike mark_fired without a next time, so the reminder goes off
// with no firing recorded.
Status switch_off_reminder(Connection& conn, std::int64_t id) {
  SHIYE_ASSIGN(Query q, conn.prepare(kSwitchOffSql));
  q.bind(1, id);
  return q.run();
}

}  // namespace shiye::db
