#include "commands/registry.h"
#include "tasks/sync_pass.h"

namespace shiye {
namespace {

// The passphrase is taken, turned into the group's key and dropped: it is
// never logged, never written to settings.json, never sent back.
Result<ordered_json> set_sync_passphrase(App& app, const Args& args) {
  SHIYE_ASSIGN(const std::string passphrase, args.text("passphrase"));
  SHIYE_TRY(app.sync->set_passphrase(sync_settings_of(app), passphrase));
  if (auto status = sync_status_of(app); status.ok()) {
    app.services->events->emit("sync-status", status.value());
  }
  return ordered_json(nullptr);
}

Result<ordered_json> sync_now(App& app, const Args&) {
  const sync::PassOutcome outcome = run_sync_pass(app);
  ordered_json out;
  out["exported"] = outcome.exported;
  out["imported"] = outcome.imported;
  out["errors"] = outcome.errors;
  return out;
}

Result<ordered_json> sync_status(App& app, const Args&) {
  return sync_status_of(app);
}

}  // namespace

void register_sync_commands(CommandTable& table) {
  // Deriving the key (Argon2id) and a pass over many files take a while:
  // tasks, so that the commands behind them are not held up.
  table.emplace("set_sync_passphrase", CommandSpec{RunsOn::kTask, set_sync_passphrase});
  table.emplace("sync_now", CommandSpec{RunsOn::kTask, sync_now});
  table.emplace("sync_status", CommandSpec{RunsOn::kExecutor, sync_status});
}

}  // namespace shiye
