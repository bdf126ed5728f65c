#pragma once

#include <stop_token>

#include "app/app.h"

namespace shiye {

// One check of the report scheduler, the part that follows its sleep: with an
// API key configured, starts yesterday's report at the daily minute and last
// week's at the weekly day and minute, each at most once per period, and
// logs the outcome. Runs are awaited, so checks never overlap.
// A stop request aborts a run under way.
void summary_scheduler_tick(const App& app, std::stop_token stop = {});

// Checks twice a minute until a stop is requested.
void summary_scheduler_loop(const App& app, std::stop_token stop);

}  // namespace shiye
