#pragma once

#include "app/app.h"
#include "sync/journal_sync.h"

namespace shiye {

// The settings sync works with, read once per pass.
sync::SyncSettings sync_settings_of(const App& app);

// One sync pass of the app's journal, and what follows it: the Markdown
// files of reports received, the purge of entries deleted elsewhere, the
// events the page follows ("entries-deleted", "sync-applied",
// "sync-status") and, when a new failure begins, one in-app alert.
sync::PassOutcome run_sync_pass(const App& app);

// The object of the command sync_status.
Result<nlohmann::ordered_json> sync_status_of(const App& app);

// Whether sync is switched on: a folder is set and this device has the key.
bool sync_enabled(const App& app);

}  // namespace shiye
