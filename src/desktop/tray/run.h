#pragma once

namespace shiye::desktop {

// The whole life of the desktop process: start-up, the event loop until the
// user quits from the tray, and an orderly end. Returns the exit status.
int run(int argc, char** argv);

}  // namespace shiye::desktop
