/*
 * Asks XssIdleTime for idle seconds from worker threads and watches the library log for what it
 * reports meanwhile. With an X server the answers must be finite and not negative, with no
 * idle-time message logged; without one they must be zero, with a single warning. CapturedLog adds
 * a sink to the shared logger, so each test creates it before the XssIdleTime it watches.
 */
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <QGuiApplication>

#include "desktop_support.h"
#include "test_support.h"
#include "tray/platform/linux/idle/xss_idle.h"
#include "util/logging.h"

namespace shiye::desktop {
namespace {

// Answers from the idle loop's side: a thread of its own.
std::vector<double> ask_on_worker(XssIdleTime& idle, int times) {
  std::vector<double> answers;
  std::thread worker([&] {
    for (int i = 0; i < times; ++i) {
      answers.push_back(idle.seconds_since_last_input());
    }
  });
  // The vector needs no lock: join() ends the worker before this thread reads the answers.
  worker.join();
  return answers;
}

// Collects what the library logger writes while it lives.
class CapturedLog {
 public:
  CapturedLog() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    log_lib()->sinks().push_back(sink_);
  }
  ~CapturedLog() {
    auto& sinks = log_lib()->sinks();
    // The logger outlives this object and shares ownership of the sink, so leaving it there would
    // let later messages write to a destroyed stream_.
    std::erase(sinks, sink_);
  }
  int count(const std::string& part) const {
    const std::string text = stream_.str();
    int found = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++found;
    }
    return found;
  }

 private:
  // Declared before sink_, which is built on a reference to it.
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST(XvfbIdleTest, AnswersFiniteNonNegativeSecondsFromItsOwnThread) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << testing::x11_unavailable_reason();
  }
  CapturedLog log;
  XssIdleTime idle;  // $DISPLAY: the tests' server
  for (const double seconds : ask_on_worker(idle, 3)) {
    EXPECT_TRUE(std::isfinite(seconds)) << seconds;
    EXPECT_GE(seconds, 0.0);
  }
  // A second thread later (the loop restarted) still gets answers.
  for (const double seconds : ask_on_worker(idle, 2)) {
    EXPECT_TRUE(std::isfinite(seconds)) << seconds;
    EXPECT_GE(seconds, 0.0);
  }
  EXPECT_EQ(log.count("空闲时间"), 0);
}

TEST(IdleTimeTest, WithoutDisplayAnswersZeroAndWarnsOnce) {
  struct Case {
    const char* name;
    std::string display;
    bool unset_display;
  } cases[] = {
      {"unreachable display", ":59997", false},
      {"no DISPLAY at all", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shiye::testing::ScopedEnv env;
    if (c.unset_display) {
      env.unset("DISPLAY");
    }
    CapturedLog log;
    XssIdleTime idle(c.display);
    for (const double seconds : ask_on_worker(idle, 4)) {
      EXPECT_EQ(seconds, 0.0);
    }
    // Four questions but one line in the log: the warning must not repeat with each answer.
    EXPECT_EQ(log.count("无法连接 X 显示"), 1);
  }
}

}  // namespace
}  // namespace shiye::desktop
