#pragma once

#include <stop_token>

#include "app/app.h"

namespace shiye {

// Keeps the journal in step with the sync folder while the app runs: a pass
// when the journal changes (a local change goes out) and when a file
// arrives in the folder (it is applied), each within about a second, and
// one at start. It waits on the system's file notifications, never on a
// timer, except to try again after a failure. With sync off it only
// follows the settings file, to start when sync is switched on.
void sync_loop(const App& app, std::stop_token stop);

}  // namespace shiye
