#pragma once

#include <spdlog/sinks/ostream_sink.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/idle_time.h"
#include "platform/window_shell.h"
#include "threads/sleeper.h"
#include "util/logging.h"

namespace shiye::testing {

// Ends every wait at once (false when a stop was asked), telling `observe`
// its length: the AI clients' waits between attempts take no time in tests.
class InstantSleeper final : public Sleeper {
 public:
  using Observer = std::function<void(std::chrono::seconds)>;
  explicit InstantSleeper(Observer observe = {}) : observe_(std::move(observe)) {}
  bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (observe_) {
      observe_(std::chrono::duration_cast<std::chrono::seconds>(duration));
    }
    return !stop.stop_requested();
  }

 private:
  Observer observe_;
};

class FakeIdle final : public IdleTime {
 public:
  double seconds_since_last_input() override { return seconds; }
  double seconds = 0;
};

// Records the window requests in the order they were made.
class RecordingShell final : public WindowShell {
 public:
  void unminimize(std::string_view label) override { record("unminimize", label); }
  void show(std::string_view label) override { record("show", label); }
  void set_focus(std::string_view label) override { record("set_focus", label); }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool window_exists = true;

 private:
  // Like the desktop shell, requests for a window that does not exist are
  // dropped.
  void record(const char* what, std::string_view label) {
    if (!window_exists || label != "main") {
      return;
    }
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(what) + " " + std::string(label));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Captures what one of the core's loggers writes while it is alive.
class LogCapture {
 public:
  explicit LogCapture(std::shared_ptr<spdlog::logger> logger)
      : logger_(std::move(logger)),
        sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() {
    logger_->flush();
    return stream_.str();
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace shiye::testing
