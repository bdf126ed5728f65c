/*
 * Runs one pass of the journal sync and carries its results to the rest of the app. The pass gets
 * its settings and a database callback, and its outcome drives what follows: report files first,
 * then the purge request and page events, then the alert, then a closing status event. Errors in
 * the outcome don't cut these steps short, so whatever was applied is still announced.
 */
#include "tasks/sync_pass.h"

#include <string>

#include "db/summaries.h"
#include "db/sync_items.h"
#include "tasks/alerts.h"
#include "tasks/summary_run.h"
#include "util/logging.h"

namespace shiye {
namespace {

sync::WithDb with_db_of(const App& app) {
  return [state = app.state](const sync::DbWork& work) -> Status {
    return state->with_db([&](db::Connection& conn) { return work(conn); });
  };
}

// A file still on its way is not a failure worth an alert: the next pass
// reads it once the file-sync tool has finished it.
bool worth_an_alert(const std::string& error) {
  return error.find("同步文件不完整") == std::string::npos;
}

void alert_on_new_failure(const App& app, const sync::PassOutcome& outcome) {
  // Stays empty when no error qualifies. The swap below still runs then, being the left operand of
  // &&, and only the warning and alert are skipped.
  std::string first;
  for (const std::string& error : outcome.errors) {
    if (worth_an_alert(error)) {
      first = error;
      break;
    }
  }
  // A failure that lasts is told once.
  if (app.sync->swap_alerted_error(first) != first && !first.empty()) {
    log_tasks()->warn("同步失败：{}", first);
    push_alert(app, "多设备同步", "同步失败", first);
  }
}

void write_received_reports(const App& app, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const auto row =
        app.state->with_db([&](db::Connection& conn) { return db::get_summary(conn, key); });
    // A failed query and a key without a stored row are both passed over silently; the other keys
    // still get their files.
    if (!row.ok() || !row.value()) {
      continue;
    }
    const auto path = write_received_report(app, key, row.value()->content);
    if (!path.ok()) {
      log_tasks()->warn("收到的报告 {} 无法写成文件：{}", key, path.error());
      continue;
    }
    // The path is stored only after the file was written, so a failed write leaves the row's path
    // as it was.
    const Status stored = app.state->with_db([&](db::Connection& conn) {
      return db::set_report_markdown_path(conn, key, path.value());
    });
    if (!stored.ok()) {
      log_tasks()->warn("收到的报告 {} 的文件位置无法保存：{}", key, stored.error());
    }
  }
}

}  // namespace

sync::SyncSettings sync_settings_of(const App& app) {
  const Settings settings = app.state->settings_copy();
  return {settings.sync_folder, settings.device_name};
}

bool sync_enabled(const App& app) {
  return !app.state->settings_copy().sync_folder.empty() && app.sync->key_set();
}

Result<nlohmann::ordered_json> sync_status_of(const App& app) {
  return app.sync->status(sync_settings_of(app), with_db_of(app));
}

sync::PassOutcome run_sync_pass(const App& app) {
  const auto on_progress = [&app](const sync::SyncProgress&) {
    if (auto status = sync_status_of(app); status.ok()) {
      emit_event(app, "sync-status", status.value());
    }
  };
  sync::PassOutcome outcome =
      app.sync->run_pass(sync_settings_of(app), with_db_of(app), on_progress);
  const sync::Applied& applied = outcome.applied;
  // Done before the events go out, so a page that reloads on "sync-applied" finds the report paths
  // already stored.
  write_received_reports(app, applied.report_keys);
  if (!applied.deleted_entry_ids.empty()) {
    // The purge is optional, but the page is told of the deleted ids either way.
    if (app.purge) {
      app.purge->request();
    }
    nlohmann::ordered_json payload;
    payload["ids"] = applied.deleted_entry_ids;
    emit_event(app, "entries-deleted", payload);
  }
  if (applied.any()) {
    nlohmann::ordered_json payload;
    payload["entries"] = applied.entries;
    payload["reminders"] = applied.reminders;
    payload["reports"] = applied.reports;
    emit_event(app, "sync-applied", payload);
  }
  alert_on_new_failure(app, outcome);
  if (auto status = sync_status_of(app); status.ok()) {
    emit_event(app, "sync-status", status.value());
  }
  // The sync loop reads the errors in here to decide whether to retry without a notification.
  return outcome;
}

}  // namespace shiye
