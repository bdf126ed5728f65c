/*
 * Turns reminder command arguments into database calls and the results back into JSON. Adding and
 * updating share one path: decode_reminder reads the arguments, prepare checks them against the
 * clock and works out the first fire time, and only then is with_db entered, so refused input
 * never gets that far. Switching a reminder on takes its schedule from the stored row instead and
 * computes the fire time anew.
 */
#include "commands/registry.h"
#include "db/reminders.h"
#include "util/text.h"

namespace shiye {
namespace {

struct ReminderArgs {
  std::string title;
  std::optional<std::string> note;
  std::string kind;
  std::string time_of_day;
  std::optional<std::int64_t> weekday;
  std::optional<std::string> fire_date;
};

// Stops at the first argument that fails to decode. How weekday and fire_date fit the kind is not
// checked here; prepare passes them on for that.
Result<ReminderArgs> decode_reminder(const Args& args) {
  ReminderArgs r;
  SHIYE_ASSIGN(r.title, args.text("title"));
  SHIYE_ASSIGN(r.note, args.optional_text("note"));
  SHIYE_ASSIGN(r.kind, args.text("kind"));
  SHIYE_ASSIGN(r.time_of_day, args.text("timeOfDay"));
  SHIYE_ASSIGN(r.weekday, args.optional_i64("weekday"));
  SHIYE_ASSIGN(r.fire_date, args.optional_text("fireDate"));
  return r;
}

// Validates and returns the stored form with the first fire time.
Result<std::pair<db::ReminderInput, std::string>> prepare(const Clock& clock,
                                                          const ReminderArgs& r) {
  SHIYE_ASSIGN(std::string next, db::validate_reminder(clock, r.title, r.kind, r.time_of_day,
                                                       r.weekday, r.fire_date));
  // A title sent as "  Call  " is stored as "Call". A note left out becomes empty text, so an
  // update without one does not mean "keep the old note".
  db::ReminderInput input{trimmed(r.title), trimmed(r.note.value_or("")),
                          r.kind,           r.time_of_day,
                          r.weekday,        r.fire_date};
  return std::make_pair(std::move(input), std::move(next));
}

Result<ordered_json> list_reminders(App& app, const Args&) {
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto rows, db::list_reminders(conn));
    return db::to_json_array(rows);
  });
}

Result<ordered_json> add_reminder(App& app, const Args& args) {
  SHIYE_ASSIGN(const ReminderArgs r, decode_reminder(args));
  AppState& state = *app.state;
  SHIYE_ASSIGN(const auto prepared, prepare(*state.clock, r));
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const std::int64_t id,
                 db::create_reminder(conn, prepared.first, prepared.second, now_str(*state.clock)));
    // Read back within the same with_db call, so the reply shows the row as stored, with its new
    // id.
    SHIYE_ASSIGN(const auto row, db::get_reminder(conn, id));
    if (!row) {
      return fail("读取失败");
    }
    return db::to_json(*row);
  });
}

Result<ordered_json> update_reminder(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  // The same full set as for adding: the caller sends the whole reminder, not just the changed
  // fields.
  SHIYE_ASSIGN(const ReminderArgs r, decode_reminder(args));
  AppState& state = *app.state;
  SHIYE_ASSIGN(const auto prepared, prepare(*state.clock, r));
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_TRY(db::edit_reminder(conn, id, prepared.first, prepared.second));
    return ordered_json(nullptr);
  });
}

Result<ordered_json> delete_reminder(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_TRY(db::delete_reminder(conn, id));
    return ordered_json(nullptr);
  });
}

Result<ordered_json> set_reminder_enabled(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::int64_t id, args.i64("id"));
  SHIYE_ASSIGN(const bool enabled, args.boolean("enabled"));
  AppState& state = *app.state;
  return state.with_db([&](db::Connection& conn) -> Result<ordered_json> {
    // Switching off needs no fire time, so it also works for a reminder whose time has passed.
    if (!enabled) {
      SHIYE_TRY(db::switch_reminder(conn, id, false));
      return ordered_json(nullptr);
    }
    SHIYE_ASSIGN(const auto row, db::get_reminder(conn, id));
    if (!row) {
      return fail("提醒不存在");
    }
    const auto next = db::compute_next_fire(*state.clock, row->kind, row->time_of_day, row->weekday,
                                            row->fire_date);
    if (!next) {
      return fail("无法计算下次触发时间");
    }
    // Strictly later than now: a fire time of 09:00 is accepted at 08:59 but refused at 09:00
    // exactly.
    if (!(*next > local_now(*state.clock))) {
      return fail("触发时间已过，请先编辑时间再启用");
    }
    // The new time goes in first: if storing it fails, the function returns before the reminder is
    // switched on with its old time.
    SHIYE_TRY(db::reschedule_reminder(conn, id, db::fmt_fire_time(*next)));
    SHIYE_TRY(db::switch_reminder(conn, id, true));
    return ordered_json(nullptr);
  });
}

}  // namespace

void register_reminder_commands(CommandTable& table) {
  // None of these needs the GUI thread or a task: the handlers use only the state, its clock and
  // the database.
  table.emplace("list_reminders", CommandSpec{RunsOn::kExecutor, list_reminders});
  table.emplace("add_reminder", CommandSpec{RunsOn::kExecutor, add_reminder});
  table.emplace("update_reminder", CommandSpec{RunsOn::kExecutor, update_reminder});
  table.emplace("delete_reminder", CommandSpec{RunsOn::kExecutor, delete_reminder});
  table.emplace("set_reminder_enabled", CommandSpec{RunsOn::kExecutor, set_reminder_enabled});
}

}  // namespace shiye
