#include "app/startup.h"

#include "app/ai_request_log.h"
#include "db/purge.h"
#include "db/schema.h"
#include "settings/paths.h"
#include "settings/settings.h"

namespace shiye {

Result<DataStartup> start_data(const std::filesystem::path& data_dir,
                               std::shared_ptr<Services> services,
                               std::shared_ptr<const Clock> clock) {
  SHIYE_TRY(create_data_dir(data_dir));
  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  state->settings_path = data_dir / "settings.json";
  state->clock = std::move(clock);
  const std::filesystem::path journal = data_dir / "shiye.db";
  SHIYE_ASSIGN(state->db, db::open_journal(journal.string()));
  state->search_readers.emplace(db::SearchReaders::beside(*state->db));
  // A purge the last run did not finish is taken up now.
  SHIYE_ASSIGN(const auto unfinished_purge, db::pending_purge(*state->db));
  // Rows are also dropped as new ones come; this catches a log that has not
  // grown for a while. Not a reason to refuse to start.
  prune_request_log(*state);
  auto [settings, first_run] = load_or_default(state->settings_path);
  if (first_run) {
    SHIYE_TRY(save_settings_file(settings, state->settings_path));
  }
  if (settings.capture_paused) {
    state->capture_pause.pause_until_resume();
  }
  state->settings = std::move(settings);
  DataStartup out;
  out.app.state = std::move(state);
  out.app.services = std::move(services);
  out.app.tasks = std::make_shared<TaskRunner>();
  out.app.task_stop = out.app.tasks->stop_token();
  out.app.ordered_jobs = std::make_shared<SerialExecutor>();
  out.app.purge = std::make_shared<PurgeWorker>(journal);
  out.app.sync = std::make_shared<sync::JournalSync>(data_dir, out.app.state->clock);
  if (unfinished_purge) {
    out.app.purge->request();
  }
  out.first_run = first_run;
  return out;
}

}  // namespace shiye
