#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "app/app.h"

namespace shiye {

// The background loops: clipboard capture, idle organising, the report
// scheduler, reminders, sync, the image reader and retention, each on its
// own thread with interruptible waits.
// The product keeps this object for the life of the process; destroying it
// (tests, shutdown) stops every loop at its next wait and joins it.
class BackgroundLoops {
 public:
  explicit BackgroundLoops(const App& app);
  ~BackgroundLoops();
  BackgroundLoops(const BackgroundLoops&) = delete;
  BackgroundLoops& operator=(const BackgroundLoops&) = delete;

 private:
  std::vector<std::jthread> loops_;
};

// Starts the loops in their fixed order and returns at once.
std::unique_ptr<BackgroundLoops> spawn_background(const App& app);

}  // namespace shiye
