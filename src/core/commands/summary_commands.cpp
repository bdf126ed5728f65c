#include "commands/registry.h"
#include "db/summaries.h"
#include "tasks/date_ranges.h"
#include "tasks/summary_run.h"

namespace shiye {
namespace {

Result<ordered_json> list_summaries(App& app, const Args&) {
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto rows, db::all_summaries(conn));
    return db::to_json_array(rows);
  });
}

Result<ordered_json> get_summary(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string key, args.text("date"));
  return app.state->with_db([&](db::Connection& conn) -> Result<ordered_json> {
    SHIYE_ASSIGN(const auto row, db::get_summary(conn, key));
    if (!row) {
      return fail("该日期还没有汇总");
    }
    return db::to_json(*row);
  });
}

// Any text that is not a week key is taken as a day; the run itself refuses
// keys that cannot be a file name inside the report folder.
Result<ordered_json> rerun_summary(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string key, args.text("date"));
  const auto week = week_range_from_key(key);
  SHIYE_ASSIGN(const db::SummaryRow row,
               week ? run_weekly_summary(app, key, week->first, week->second, app.task_stop)
                    : run_daily_summary(app, key, app.task_stop));
  return db::to_json(row);
}

}  // namespace

void register_summary_commands(CommandTable& table) {
  table.emplace("list_summaries", CommandSpec{RunsOn::kExecutor, list_summaries});
  table.emplace("get_summary", CommandSpec{RunsOn::kExecutor, get_summary});
  table.emplace("rerun_summary", CommandSpec{RunsOn::kTask, rerun_summary});
}

}  // namespace shiye
