#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace shiye {

// Wakes a waiting worker: any thread notifies, the worker waits until a
// notice came since its last wait, a stop is asked, or the time is up. A
// notice given while the worker is busy is kept for its next wait.
class WakeSignal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++notices_;
    }
    wake_.notify_all();
  }

  // True when woken by a notice (or one was pending), false on time-out or
  // stop.
  bool wait_for(std::chrono::milliseconds span, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const bool noticed = wake_.wait_for(lock, stop, span, [&] { return notices_ != seen_; });
    seen_ = notices_;
    return noticed && !stop.stop_requested();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::uint64_t notices_ = 0;
  std::uint64_t seen_ = 0;
};

}  // namespace shiye
