#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace shiye {

// The waits of the background loops. The product sleeps for real but wakes
// at once when asked to stop; tests substitute a sleeper they step by hand.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // False when the wait ended because a stop was requested.
  virtual bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::mutex mutex;
    std::condition_variable_any cv;
    std::unique_lock lock(mutex);
    // Nothing ever notifies: the wait ends by time-out or by the stop.
    cv.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace shiye
