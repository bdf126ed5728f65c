#pragma once

#include <string>

// The web engine's switches, set in the window process's environment before
// the engine starts (it reads them once, when its first profile is made).

namespace shiye::desktop {

// The web engine refuses to start its sandbox as root and ends the whole
// process on the first show. As root the sandbox is turned off (once, with a
// warning); returns true when it did so.
bool disable_engine_sandbox_for_root();

// The web engine's remote debugging opens a port without a password that
// any local user can reach, and through it the whole bridge (the journal, the
// API key, the settings). Honoured only with SHIYE_ALLOW_PAGE_DEBUGGING=1;
// otherwise the variable and the Chromium switches are removed before the
// engine starts, with one warning. Returns true when something was removed.
bool refuse_page_debugging_unless_allowed();

// `flags` (Chromium switches, blank-separated) without the remote debugging
// ones.
std::string without_debugging_switches(const std::string& flags);

// Chromium writes its own lines straight to standard error: kept to fatal
// ones unless the log level is debug.
void quiet_chromium_unless_debugging();

// All of the above, in the order the engine needs them.
void prepare_engine_switches();

}  // namespace shiye::desktop
