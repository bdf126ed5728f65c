#pragma once

#include <cstdint>
#include <stop_token>

#include "app/app.h"
#include "db/retention.h"
#include "settings/settings.h"
#include "util/result.h"

namespace shiye {

// Retention as the settings say it: the image budget in MiB, the ages in
// days counted back from the clock's now (0 = no limit).
struct RetentionChoice {
  std::uint64_t image_budget_mib = 0;
  std::uint64_t image_max_age_days = 0;
  std::uint64_t entry_max_age_days = 0;
};
RetentionChoice retention_choice(const Settings& settings);

// What applying `choice` now would remove, without removing anything.
Result<db::RetentionPlan> preview_retention(const App& app, const RetentionChoice& choice);

// Applies the settings' retention now: logs what it removed (counts and
// bytes, never text), asks for the purge of the deleted entries' texts and
// tells the page. Returns what it removed.
Result<db::RetentionPlan> prune_now(const App& app);

// Files in the images folder that no row refers to go (what a write cut
// short left, an image whose entry's deletion did not finish), and images
// whose file is gone are marked removed. Files younger than a minute are
// left: another process may be about to write their row.
Status sweep_image_files(const App& app);

// The sweep, then a prune, at start; a prune every hour after.
void retention_loop(const App& app, std::stop_token stop);

}  // namespace shiye
