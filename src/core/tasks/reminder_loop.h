#pragma once

#include <stop_token>

#include "app/app.h"

namespace shiye {

// One pass of the reminder loop after its 30-second wait: due reminders
// within 90 seconds of their time fire (alert, write-back, event); later
// ones count as missed and are moved on or switched off silently.
void reminder_pass(const App& app);

void reminder_loop(const App& app, std::stop_token stop);

}  // namespace shiye
