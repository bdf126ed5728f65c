#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "threads/serial_executor.h"
#include "threads/task_runner.h"

namespace shiye {
namespace {

using namespace std::chrono_literals;

// Blocks until stopped or released; the stand-in for a hung AI call.
class Gate {
 public:
  void hold(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, stop, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool open_ = false;
};

TEST(TaskRunnerTest, GrowsPastHungJobs) {
  TaskRunner runner(/*base_workers=*/2);
  Gate gate;
  std::latch hung(4);
  for (int i = 0; i < 4; ++i) {
    runner.spawn([&] {
      hung.count_down();
      gate.hold(runner.stop_token());
    });
  }
  hung.wait();  // four jobs hold four workers
  std::promise<void> ran;
  runner.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_GE(runner.worker_count(), 5u);
  gate.open();
  runner.wait_idle();
}

TEST(TaskRunnerTest, ShutdownStopsRunningJobsAndDropsQueuedOnes) {
  TaskRunner runner(/*base_workers=*/1, /*max_workers=*/1);
  Gate never_opened;
  std::latch started(1);
  std::atomic<bool> stopped_job_returned = false;
  std::atomic<bool> queued_job_ran = false;
  runner.spawn([&] {
    started.count_down();
    never_opened.hold(runner.stop_token());
    stopped_job_returned = true;
  });
  started.wait();
  runner.spawn([&] { queued_job_ran = true; });
  runner.shutdown();
  EXPECT_TRUE(stopped_job_returned);
  EXPECT_FALSE(queued_job_ran);
  runner.spawn([&] { queued_job_ran = true; });  // ignored once shut down
  EXPECT_FALSE(queued_job_ran);
}

TEST(TaskRunnerTest, DestructionFinishesQueuedJobs) {
  std::atomic<int> done = 0;
  {
    TaskRunner runner(/*base_workers=*/1, /*max_workers=*/1);
    for (int i = 0; i < 20; ++i) {
      runner.spawn([&] { ++done; });
    }
  }
  EXPECT_EQ(done, 20);
}

TEST(SerialExecutorTest, RunsJobsOneAtATimeInOrder) {
  std::vector<int> order;
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  {
    SerialExecutor executor;
    for (int i = 0; i < 50; ++i) {
      executor.post([&, i] {
        most = std::max(most.load(), ++running);
        order.push_back(i);
        std::this_thread::yield();
        --running;
      });
    }
    executor.wait_idle();
    EXPECT_EQ(order.size(), 50u);
  }
  EXPECT_EQ(most, 1);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(order[i], i);
  }
}

TEST(SerialExecutorTest, ShutdownDropsWhatHasNotStarted) {
  SerialExecutor executor;
  std::promise<void> release;
  std::latch started(1);
  std::atomic<bool> second_ran = false;
  executor.post([&, gate = release.get_future().share()] {
    started.count_down();
    gate.wait();
  });
  started.wait();
  executor.post([&] { second_ran = true; });
  std::thread stopper([&] { executor.shutdown(); });
  while (executor.accepting()) {
    std::this_thread::yield();
  }
  release.set_value();
  stopper.join();
  EXPECT_FALSE(second_ran);
}

class DispatcherLifetimeTest : public shiye::testing::AppFixture {};

// A task command still queued when the dispatcher is destroyed (the window
// closing while a report waits for a worker) runs on copies of what it needs.
TEST_F(DispatcherLifetimeTest, QueuedTaskOutlivesTheDispatcher) {
  app_.tasks = std::make_shared<TaskRunner>(/*base_workers=*/1, /*max_workers=*/1);
  app_.task_stop = app_.tasks->stop_token();
  auto dispatcher = std::make_unique<Dispatcher>(app_);
  std::promise<void> release;
  std::latch started(1);
  app_.tasks->spawn([&, gate = release.get_future().share()] {
    started.count_down();
    gate.wait();
  });
  started.wait();
  std::promise<std::string> reply;
  dispatcher->invoke("rerun_summary", {{"date", "2025-03-06"}}, [&](Result<ordered_json> r) {
    reply.set_value(r.ok() ? to_wire(*r) : "ERR:" + r.error());
  });
  dispatcher.reset();
  release.set_value();
  auto answer = reply.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  const std::string text = answer.get();
  EXPECT_TRUE(text.starts_with("{\"date\":\"2025-03-06\"")) << text;
  app_.tasks->wait_idle();
}

// The application may let go of everything while a task still runs (quitting,
// a test ending): the task's job must not be the last owner of the pool it
// runs on, or the pool would be destroyed from one of its own workers.
TEST(DispatcherJobTest, AppReleasedWhileATaskRuns) {
  shiye::testing::TempDir dir;
  auto services = std::make_shared<Services>();
  services->paths = Paths{dir.path() / "Documents", dir.path()};
  auto started = start_data(dir.path() / "data", services, std::make_shared<SystemClock>());
  ASSERT_TRUE(started.ok());
  App app = std::move(started->app);
  std::promise<void> release;
  std::atomic<bool> replied = false;
  {
    Dispatcher dispatcher(app);
    dispatcher.invoke("rerun_summary", {{"date", "2025-03-06"}},
                      [&, gate = release.get_future().share()](Result<ordered_json>) {
                        gate.wait();
                        replied = true;
                      });
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);  // let the test thread drop the app first
    release.set_value();
  });
  app = App{};  // the last reference outside the job: waits for the job to end
  releaser.join();
  EXPECT_TRUE(replied);
}

}  // namespace
}  // namespace shiye
